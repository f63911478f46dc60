#pragma once
// A shell without a display, for tests and for the test host. Its windows are records that
// tests script (titles, addresses, closing, observed requests); its cookie store is a list.
// With a port it serves the embedded front end, the commands, the page's facilities
// (/__platform/<name>) and the asset protocol (/asset/<percent-encoded path>) over loopback
// HTTP, so that a real browser can drive the whole application. The save dialog's answer, the
// opener and the windows are scripted by tests through /__headless/....

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

#include "lib/endpoints.h"
#include "shell/asset_scope.h"
#include "shell/page_facilities.h"
#include "shell/shell.h"
#include "shell/shell_core.h"

namespace tessaloom::shell {

struct HeadlessOptions {
  std::filesystem::path data_dir;
  std::filesystem::path cache_dir;
  // Serve HTTP on 127.0.0.1 at this port (0: any free port); none: no server.
  std::optional<int> port;
  // Announces the bound port once listening ("listening on http://127.0.0.1:PORT").
  std::function<void(int port)> on_listening;
  // The hosts of the page's fetch allow-list and of the Qzone window.
  Endpoints endpoints = production_endpoints();
};

struct HeadlessWindow {
  WindowSpec spec;
  std::string title;
  std::string url;
  bool focused = false;
  std::vector<std::string> evaluated_scripts;
  std::vector<std::pair<std::vector<std::string>, RequestObserver>> observers;
};

class HeadlessShell final : public Shell, public FacilityPlatform {
 public:
  explicit HeadlessShell(HeadlessOptions options);
  ~HeadlessShell() override;

  Result<std::filesystem::path> app_data_dir() const override;
  Result<std::filesystem::path> app_cache_dir() const override;

  void register_plugin(Plugin plugin) override;
  void set_task_executor(Executor executor) override;
  void set_command_handler(CommandHandler handler) override;
  Result<int> run(const config::AppContext& context) override;
  bool request_exit(int code) override;
  void set_exit_hook(std::function<void()> hook) override;

  bool has_window(const std::string& label) override;
  Status create_window(const WindowSpec& spec) override;
  Status focus_window(const std::string& label) override;
  Status navigate_window(const std::string& label, const std::string& url) override;
  Status close_window(const std::string& label) override;
  Status eval_script(const std::string& label, const std::string& script) override;
  Result<std::string> window_title(const std::string& label) override;
  Result<std::string> window_url(const std::string& label) override;

  Result<std::vector<Cookie>> all_cookies(const std::string& label) override;
  Result<std::vector<Cookie>> cookies_for_url(const std::string& label, const std::string& url) override;
  Status set_cookie(const std::string& label, const Cookie& cookie) override;
  Status delete_cookie(const std::string& label, const Cookie& cookie) override;
  // Empties the cookie list and the web view folders under the data folder (the headless shell
  // writes nothing there itself; they are emptied as the desktop's are).
  Status clear_web_view_data() override;

  Status observe_requests(const std::string& label, std::vector<std::string> url_prefixes,
                          RequestObserver observer) override;

  // Delivers a call from the page to the command hook; false when the hook does not handle it.
  bool invoke(Invocation call);

  // Test scripting of a simulated window.
  Status script_window(const std::string& label, std::optional<std::string> title, std::optional<std::string> url);
  // Feeds a request through the window's observers, as its web view would send it.
  Status simulate_request(const std::string& label, const ObservedRequest& request);
  std::optional<HeadlessWindow> window(const std::string& label);
  std::vector<std::string> window_labels();
  std::vector<Plugin> plugins();

  // The code asked for by request_exit(), if any.
  std::optional<int> exit_code();

  // The save dialog answers this path (none: the user cancels) until told otherwise.
  void set_save_dialog_answer(std::optional<std::string> path);
  std::vector<SaveDialogRequest> save_dialog_requests();
  // Addresses handed to the opener, in order.
  std::vector<std::string> opened_urls();

  // FacilityPlatform: the scripted dialog and a recording opener.
  void choose_save_path(const SaveDialogRequest& request, SaveDialogDone done) override;
  Status launch_uri(const std::string& uri) override;

 private:
  struct Server;

  // The caller of a request the server admitted (its Host and Origin are this server's own, see
  // refused_status): the application's page, in the main window while that is open.
  PageCaller page_caller();

  HeadlessOptions options_;
  std::mutex mutex_;
  std::condition_variable exit_signal_;
  std::optional<int> exit_code_;
  ShellCore core_;
  std::map<std::string, HeadlessWindow> windows_;
  std::vector<Cookie> cookies_;
  std::optional<std::string> save_answer_;
  std::vector<SaveDialogRequest> save_requests_;
  std::vector<std::string> opened_urls_;
  std::unique_ptr<Server> server_;
};

// Whether a cookie would be sent to the address (domain, path and Secure rules, simplified).
bool cookie_matches_url(const Cookie& cookie, const std::string& url);

}  // namespace tessaloom::shell
