#pragma once
// The page's facilities besides commands: the HTTP fetch, the save dialog and file writing, the
// URL opener, the application version and the window API. The rules (which window and page
// may call, the fetch allow-list, which paths may be written, which addresses may be opened,
// which windows may be created) are enforced here once; each shell provides only the raw
// platform steps through FacilityPlatform.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/endpoints.h"
#include "lib/http.h"
#include "shell/command.h"
#include "shell/fetch_allow_list.h"
#include "shell/shell.h"

namespace tessaloom::shell {

inline constexpr char kMainWindow[] = "main";
inline constexpr char kQzoneBrowserWindow[] = "qzone-browser";

// The longest body a page fetch reads (it is held whole and answered in Base64): as long as the
// longest picture the program copies.
inline constexpr std::uint64_t kMaxPageFetchBytes = 50 * 1'048'576;

struct SaveFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct SaveDialogRequest {
  std::string default_path;
  std::vector<SaveFilter> filters;
};

// The chosen path, or none when the user cancelled.
using SaveDialogDone = std::function<void(Result<std::optional<std::string>>)>;

// What one shell does for the facilities; called only after the rules have admitted the call.
class FacilityPlatform {
 public:
  virtual ~FacilityPlatform() = default;
  // Shows the save dialog; `done` is called once, on any thread.
  virtual void choose_save_path(const SaveDialogRequest& request, SaveDialogDone done) = 0;
  // Hands an address to the system's URI launcher (never a shell command).
  virtual Status launch_uri(const std::string& uri) = 0;
};

// True when the page at `page_url` in window `label` is the application's own page in the main
// window, the only caller of commands and facilities.
bool is_app_page_caller(const std::string& label, const std::string& page_url, const std::string& app_origin);

// The opener admits mailto:, tel:, http: and https: addresses; the answer is the address it
// hands on, which for mailto: is the recipients without any query.
Result<std::string> check_openable_url(const std::string& url);

// The page's JavaScript that places the operating-system report in every page of the main
// window before its own scripts run.
std::string os_report_script();

// The same for the addresses the page names itself (window.__TESSALOOM_PAGE_ENDPOINTS__), so
// that a program pointed at other servers shows and fetches from those.
std::string page_endpoints_script(const Endpoints& endpoints);

// The answer to a facility call that failed in an unforeseen way (the shells' last resort).
std::string facility_failed_text(const std::string& name);

struct FacilityCall {
  std::string name;          // "fetch", "saveDialog", ...
  nlohmann::json args;       // one JSON object
  std::string window_label;  // the calling window
  std::string page_url;      // the address of the calling page
};

class PageFacilities {
 public:
  // `app_origin`: the origin of the application's own pages, such as "tessaloom://localhost/".
  // `plugins`: the facilities registered at start-up; fetch needs PageHttp, the save dialog
  // Dialog, file writing FileSystem and the opener Opener. The version and the window API are
  // the shell's own. `background` runs the fetches (the caller may be the shell's main thread);
  // without one they run on the calling thread.
  PageFacilities(Shell& shell, FacilityPlatform& platform, const Endpoints& endpoints, std::string version,
                 std::string app_origin, std::vector<Plugin> plugins, Executor background = {});

  // Answers the call through the resolver (possibly later, from another thread).
  void call(FacilityCall call, const Resolver& resolver);

  // A path the user chose in the save dialog becomes writable; nothing else is.
  Status check_writable(const std::string& path) const;

 private:
  struct Shared;
  Shell& shell_;
  FacilityPlatform& platform_;
  std::shared_ptr<Shared> shared_;
  std::string version_;
  std::string app_origin_;
  std::string qzone_desktop_;
  std::vector<Plugin> plugins_;
  Executor background_;

  CommandAnswer create_web_window(const nlohmann::json& args);
  CommandAnswer write_file(const nlohmann::json& args);
  void save_dialog(const nlohmann::json& args, const Resolver& resolver);
  void fetch(const nlohmann::json& args, const Resolver& resolver);
};

// One fetch through the allow-list: every redirect is checked again, and a Cookie header is
// dropped when a redirect leaves the host. The answer's JSON: status, statusText, url, headers
// ([name, value] pairs) and the body in Base64. A body longer than the client's limit fails.
Result<nlohmann::json> page_fetch(const HttpClient& client, const std::vector<AllowedHost>& allowed,
                                  const nlohmann::json& args);

}  // namespace tessaloom::shell
