#pragma once
// The desktop shell: GTK 3 windows hosting WebKitGTK 4.1 web views. The first declared window
// ("main") shows the embedded front end under tessaloom://localhost/ and carries the command
// bridge and the page's facilities; windows opened later by label (login, password, the Qzone
// window) are plain web views. Local files reach the main window's page through the asset:
// scheme, within the asset scope.

#include <memory>
#include <string>
#include <vector>

#include "lib/endpoints.h"
#include "shell/shell.h"

namespace tessaloom::shell {

struct DesktopState;

class DesktopShell final : public Shell {
 public:
  // `endpoints` gives the hosts of the page's fetch allow-list and of the Qzone window.
  explicit DesktopShell(Endpoints endpoints = production_endpoints());
  ~DesktopShell() override;
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  Result<std::filesystem::path> app_data_dir() const override;
  Result<std::filesystem::path> app_cache_dir() const override;

  // Plugins are recorded in order and decide which page facilities exist: PageHttp the fetch,
  // OsInfo the operating-system report, Dialog the save dialog, FileSystem file writing and
  // Opener the URL opener (which also sends web links that ask for a new window to the
  // system's browser).
  void register_plugin(Plugin plugin) override;
  void set_task_executor(Executor executor) override;
  void set_command_handler(CommandHandler handler) override;
  Result<int> run(const config::AppContext& context) override;
  bool request_exit(int code) override;
  void set_exit_hook(std::function<void()> hook) override;

  bool has_window(const std::string& label) override;
  Status create_window(const WindowSpec& wanted) override;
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
  Status clear_web_view_data() override;

  Status observe_requests(const std::string& label, std::vector<std::string> url_prefixes,
                          RequestObserver observer) override;

 private:
  std::unique_ptr<DesktopState> impl_;
};

}  // namespace tessaloom::shell
