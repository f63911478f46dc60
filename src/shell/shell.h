#pragma once
// What the program needs of the platform: per-user folders, windows by label, the web view's
// cookie store, script evaluation, request observation, the command hook and the exit request.
// Subsystem code sees only this interface; the desktop (GTK + WebKitGTK) and the headless
// implementations provide it. Every method may be called from any thread; implementations
// carry window work over to their main thread and wait for it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/app_config.h"
#include "lib/executor.h"
#include "lib/result.h"
#include "shell/command.h"

namespace tessaloom::shell {

struct WindowSpec {
  std::string label;
  std::string url;  // an absolute address, or a path of the embedded front end
  std::string title;
  int width = 800;
  int height = 600;
  bool center = true;
  std::string init_script;  // runs in every top-level document before its own scripts
  int min_width = 0;        // 0: no minimum
  int min_height = 0;
};

struct Cookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path = "/";
  bool secure = false;
  bool http_only = false;
  std::optional<std::int64_t> expires;  // Unix seconds; none for a session cookie
};

struct ObservedRequest {
  std::string url;
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
};

using RequestObserver = std::function<void(const ObservedRequest&)>;

// The shell's facilities for the page, registered at start-up in this order.
enum class Plugin { PageHttp, OsInfo, Dialog, FileSystem, Opener };

class Shell {
 public:
  virtual ~Shell() = default;

  // Per-user folders joined with the application identifier; only formed, not created.
  virtual Result<std::filesystem::path> app_data_dir() const = 0;
  virtual Result<std::filesystem::path> app_cache_dir() const = 0;

  // Start-up: install the program's one command hook, then open the windows the context
  // declares and run the event loop until exit. run() returns the exit code, or the shell's
  // error when the application cannot be built or its loop fails.
  virtual void register_plugin(Plugin plugin) = 0;
  // The program's task pool, on which the page's facilities do their blocking work (a page
  // fetch); set before run(). Without one that work runs on the calling thread.
  virtual void set_task_executor(Executor executor) = 0;
  virtual void set_command_handler(CommandHandler handler) = 0;
  virtual Result<int> run(const config::AppContext& context) = 0;
  // Asks the event loop to end with this code; false when the request cannot be delivered.
  virtual bool request_exit(int code) = 0;
  // What the program does first when it is to end: stop the work that would hold the end up (a
  // command still being answered may wait for it). run() calls the hook once, on its own thread,
  // when its event loop has ended and before it waits for anything under way or returns. Set
  // before run().
  virtual void set_exit_hook(std::function<void()> hook) = 0;

  // Windows by label.
  virtual bool has_window(const std::string& label) = 0;
  virtual Status create_window(const WindowSpec& spec) = 0;
  virtual Status focus_window(const std::string& label) = 0;
  virtual Status navigate_window(const std::string& label, const std::string& url) = 0;
  virtual Status close_window(const std::string& label) = 0;
  virtual Status eval_script(const std::string& label, const std::string& script) = 0;
  virtual Result<std::string> window_title(const std::string& label) = 0;
  virtual Result<std::string> window_url(const std::string& label) = 0;

  // The web-view cookie store as seen from a window.
  virtual Result<std::vector<Cookie>> all_cookies(const std::string& label) = 0;
  virtual Result<std::vector<Cookie>> cookies_for_url(const std::string& label, const std::string& url) = 0;
  virtual Status set_cookie(const std::string& label, const Cookie& cookie) = 0;
  virtual Status delete_cookie(const std::string& label, const Cookie& cookie) = 0;
  // Removes everything the web views keep of the sites they showed: every cookie of the store
  // and the contents of the web view's data and cache folders (local storage, caches). The
  // folders themselves stay.
  virtual Status clear_web_view_data() = 0;

  // Calls the observer for every request the window's web view sends whose address starts
  // with one of the prefixes (all requests when none is given). The observer runs on the
  // shell's main thread and must not block.
  virtual Status observe_requests(const std::string& label, std::vector<std::string> url_prefixes,
                                  RequestObserver observer) = 0;
};

// XDG folders: $XDG_DATA_HOME or ~/.local/share, $XDG_CACHE_HOME or ~/.cache, joined with the
// application identifier.
Result<std::filesystem::path> xdg_data_dir(const std::string& identifier);
Result<std::filesystem::path> xdg_cache_dir(const std::string& identifier);

// The web view's own data and cache folders, both inside the application-data folder and so
// outside the asset scope (which covers the whole cache folder).
std::filesystem::path web_view_data_dir(const std::filesystem::path& app_data_dir);
std::filesystem::path web_view_cache_dir(const std::filesystem::path& app_data_dir);

// Removes everything inside the folder and keeps the folder; a missing folder is left missing.
Status empty_folder(const std::filesystem::path& folder);

}  // namespace tessaloom::shell
