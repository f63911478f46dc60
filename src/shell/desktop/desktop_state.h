#pragma once
// The desktop shell's state, shared by its files: the main-thread hand-off, the windows by label,
// the web context and its data manager, and the shared shell core.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/asset_scope.h"
#include "shell/desktop/desktop_shell.h"
#include "shell/desktop/main_thread.h"
#include "shell/desktop/observed_requests.h"
#include "shell/embedded_assets.h"
#include "shell/shell_core.h"

namespace tessaloom::shell {

struct DesktopState final : FacilityPlatform {
  struct Window {
    DesktopState* impl = nullptr;
    std::string label;
    GtkWidget* gtk = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    bool bridge = false;  // the main window: command bridge and navigation confinement
    int reloads = 0;
    std::vector<WindowObserver> observers;
  };

  explicit DesktopState(DesktopShell& owner, Endpoints endpoints) : owner(owner), core(std::move(endpoints)) {}

  DesktopShell& owner;
  ShellCore core;
  MainThread main_thread;

  // Guarded by mutex (taken before the main thread's own lock).
  mutable std::mutex mutex;
  std::string identifier = "com.brindlemark.tessaloom";
  std::optional<int> early_exit;  // asked for before the loop ran

  // Main thread only (set before the loop starts).
  EmbeddedFrontend frontend;
  GMainLoop* loop = nullptr;
  bool exit_requested = false;
  int exit_code = 0;
  WebKitWebsiteDataManager* data_manager = nullptr;
  WebKitWebContext* web_context = nullptr;
  bool devtools = true;
  std::string description;  // the application's, given to the main window
  std::map<std::string, std::unique_ptr<Window>> windows;
  AssetScope assets;

  // Start and end (desktop_shell.cpp).
  Result<int> run(const config::AppContext& context);
  bool request_exit(int code);
  void quit(int code);
  Status build_web_context(const std::filesystem::path& data_dir, const std::filesystem::path& cache_dir,
                           const std::vector<std::string>& asset_patterns);
  void shutdown();
  WebKitCookieManager* cookie_manager();

  // Windows (windows.cpp); main thread only.
  Window* find(const std::string& label);
  Status open(const WindowSpec& wanted, const config::WindowConfig* config);
  Status close(const std::string& label);
  // Drops the bookkeeping of a window and disconnects its signals; the widget itself is
  // destroyed by the caller (or is already being destroyed).
  std::unique_ptr<Window> forget(const std::string& label);
  // Web links that want a new window go to the system browser when the opener is available.
  void open_link_externally(const std::string& uri) const;

  // FacilityPlatform (windows.cpp).
  void choose_save_path(const SaveDialogRequest& request, SaveDialogDone done) override;
  Status launch_uri(const std::string& uri) override;
};

}  // namespace tessaloom::shell
