// The desktop shell's start and end (web context, the first windows, the event loop) and its
// public methods, each carried over to the main thread.

#include "shell/desktop/desktop_shell.h"

#include <clocale>
#include <system_error>

#include "shell/desktop/bridge.h"
#include "shell/desktop/cookies.h"
#include "shell/desktop/desktop_state.h"
#include "shell/desktop/page_address.h"
#include "shell/desktop/uri_schemes.h"

namespace tessaloom::shell {
namespace {

// Page requests are answered from the configured frontend.
void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  serve_app_page(request, static_cast<DesktopState*>(data)->frontend);
}

// Local files are for the main window's page only.
void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  // A request is refused when no window is labelled kMainWindow or when it comes from another web
  // view.
  auto* impl = static_cast<DesktopState*>(data);
  DesktopState::Window* main = impl->find(kMainWindow);
  if (!main || webkit_uri_scheme_request_get_web_view(request) != main->view)
    return refuse_scheme_request(request, "只有应用主窗口可以读取本地文件");
  serve_asset(request, impl->assets);
}

}  // namespace

// ---- Start and end (main thread) ------------------------------------------------------------

Status DesktopState::build_web_context(const std::filesystem::path& data_dir, const std::filesystem::path& cache_dir,
                                       const std::vector<std::string>& asset_patterns) {
  // The web view's own data and cache both stay in the data folder, outside the asset scope
  // (which covers the whole cache folder).
  const std::filesystem::path web_data = web_view_data_dir(data_dir);
  const std::filesystem::path web_cache = web_view_cache_dir(data_dir);
  // The patterns are checked before any folder is made; the first bad pattern ends the build with
  // its refusal.
  Result<AssetScope> scope = asset_scope(asset_patterns, data_dir, cache_dir);
  if (!scope) return scope.failure();
  assets = std::move(*scope);
  // create_directories succeeds on folders that already exist; a failure reports the folder and
  // the system's message.
  for (const auto& dir : {web_data, web_cache}) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) return fail("无法创建目录 " + dir.string() + "：" + error.message());
  }
  // The web context is built on this one data manager, so every view made from it shares its
  // storage and cookie store.
  data_manager = webkit_website_data_manager_new("base-data-directory", web_data.c_str(), "base-cache-directory",
                                                 web_cache.c_str(), nullptr);
  web_context = webkit_web_context_new_with_website_data_manager(data_manager);

  WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(data_manager);
  // Cookies persist in an SQLite file in the web data folder, and third-party cookies are refused.
  const std::string cookie_file = (web_data / "cookies.sqlite").string();
  webkit_cookie_manager_set_persistent_storage(cookies, cookie_file.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  webkit_cookie_manager_set_accept_policy(cookies, WEBKIT_COOKIE_POLICY_ACCEPT_NO_THIRD_PARTY);

  // this is the user data of both scheme handlers, which read frontend, windows and assets from
  // it.
  register_uri_schemes(web_context, &on_page_request, &on_asset_request, this);
  return ok_status();
}

// Null before build_web_context and after shutdown; the cookie functions then fail with their
// unavailable-store text.
WebKitCookieManager* DesktopState::cookie_manager() {
  return data_manager ? webkit_website_data_manager_get_cookie_manager(data_manager) : nullptr;
}

void DesktopState::shutdown() {
  // Stops the main thread's task queue first and cancels each task still queued, before any window
  // or WebKit object goes away.
  for (MainThread::Task& task : main_thread.stop()) task.cancel();

  while (!windows.empty()) {
    // forget removes the first entry from windows, which lets the loop reach empty; the widget is
    // then destroyed.
    std::unique_ptr<Window> window = forget(windows.begin()->first);
    gtk_widget_destroy(window->gtk);
  }
  // Let pending idle work (deferred window destruction, reply releases) finish.
  for (int turn = 0; turn < 200 && g_main_context_pending(nullptr); ++turn) g_main_context_iteration(nullptr, FALSE);

  // Every member is checked for null because run also calls this after a failed build or a failed
  // window.
  if (web_context) g_object_unref(web_context);
  if (data_manager) g_object_unref(data_manager);
  web_context = nullptr;
  data_manager = nullptr;
  if (loop) g_main_loop_unref(loop);
  loop = nullptr;
}

Result<int> DesktopState::run(const config::AppContext& context) {
  {
    std::lock_guard lock(mutex);
    // Runs only once: any phase but idle refuses. The identifier is set under the mutex because
    // app_data_dir and app_cache_dir read it from other threads.
    if (main_thread.phase() != MainThread::Phase::idle) return fail("桌面程序已经运行过");
    if (!context.identifier.empty()) identifier = context.identifier;
  }
  if (context.windows.empty()) return fail("配置中没有声明任何窗口");

  g_set_prgname("tessaloom");
  if (!context.product_name.empty()) g_set_application_name(context.product_name.c_str());
  // Fails when no display can be opened.
  if (!gtk_init_check(nullptr, nullptr))
    return fail("无法初始化图形界面，请确认 DISPLAY 或 WAYLAND_DISPLAY 指向可用的显示服务");
  // GTK adopts the user's locale; numbers are still read and written the C way.
  std::setlocale(LC_NUMERIC, "C");

  std::string id;
  {
    std::lock_guard lock(mutex);
    id = identifier;
  }
  // Both folders come from the identifier copied under the lock; either failure ends the run
  // before GTK windows exist.
  Result<std::filesystem::path> data_dir = xdg_data_dir(id);
  if (!data_dir) return data_dir.failure();
  Result<std::filesystem::path> cache_dir = xdg_cache_dir(id);
  if (!cache_dir) return cache_dir.failure();

  frontend = context.frontend;
  devtools = context.windows.front().devtools;
  description = context.description;
  // Facilities start before the web context, and a failed build is undone by shutdown.
  core.start_facilities(owner, *this, context.version, std::string(kPageOrigin));
  if (Status built = build_web_context(*data_dir, *cache_dir, context.asset_scope); !built) {
    shutdown();
    return built.failure();
  }

  loop = g_main_loop_new(nullptr, FALSE);
  {
    std::lock_guard lock(mutex);
    // Starting under the same lock that request_exit takes means an exit request is either
    // recorded as early_exit before this point and replayed here, or sent to the running main
    // thread.
    main_thread.start();
    if (early_exit) {
      exit_requested = true;
      exit_code = *early_exit;
    }
  }

  for (const config::WindowConfig& config : context.windows) {
    // Windows open in configuration order, and the first failure shuts everything down.
    if (Status opened = open(window_spec(config), &config); !opened) {
      shutdown();
      return opened.failure();
    }
  }

  // An exit requested before or while the windows opened skips the loop altogether.
  if (!exit_requested) g_main_loop_run(loop);
  const int code = exit_code;
  // The exit hook runs after the loop ends and before the windows and WebKit objects are released.
  core.run_exit_hook();
  shutdown();
  return code;
}

void DesktopState::quit(int code) {
  // The first code wins: quit(3) followed by quit(0) still exits with 3.
  if (!exit_requested) {
    exit_requested = true;
    exit_code = code;
  }
  if (loop && g_main_loop_is_running(loop)) g_main_loop_quit(loop);
}

// When stopped, returns false. When idle, keeps the first requested code as early_exit and returns
// true. When running, quits directly on the main thread, or posts the quit with an empty cancel
// action and returns whether posting worked.
bool DesktopState::request_exit(int code) {
  {
    std::lock_guard lock(mutex);
    const MainThread::Phase phase = main_thread.phase();
    if (phase == MainThread::Phase::stopped) return false;
    if (phase == MainThread::Phase::idle) {
      if (!early_exit) early_exit = code;
      return true;
    }
  }
  if (main_thread.here()) {
    quit(code);
    return true;
  }
  return main_thread.post({[this, code] { quit(code); }, [] {}});
}

// ---- The public methods ---------------------------------------------------------------------

DesktopShell::DesktopShell(Endpoints endpoints) : impl_(std::make_unique<DesktopState>(*this, std::move(endpoints))) {}

DesktopShell::~DesktopShell() = default;

Result<std::filesystem::path> DesktopShell::app_data_dir() const {
  std::lock_guard lock(impl_->mutex);
  // Reads the identifier under the mutex because run may set it.
  return xdg_data_dir(impl_->identifier);
}

Result<std::filesystem::path> DesktopShell::app_cache_dir() const {
  std::lock_guard lock(impl_->mutex);
  return xdg_cache_dir(impl_->identifier);
}

void DesktopShell::register_plugin(Plugin plugin) { impl_->core.register_plugin(plugin); }

void DesktopShell::set_task_executor(Executor executor) { impl_->core.set_task_executor(std::move(executor)); }

void DesktopShell::set_command_handler(CommandHandler handler) { impl_->core.set_command_handler(std::move(handler)); }

void DesktopShell::set_exit_hook(std::function<void()> hook) { impl_->core.set_exit_hook(std::move(hook)); }

Result<int> DesktopShell::run(const config::AppContext& context) { return impl_->run(context); }

bool DesktopShell::request_exit(int code) { return impl_->request_exit(code); }

bool DesktopShell::has_window(const std::string& label) {
  // Any failure of the main-thread call counts as no window.
  Result<bool> found =
      impl_->main_thread.call<bool>([this, label]() -> Result<bool> { return impl_->find(label) != nullptr; });
  return found.ok() && *found;
}

Status DesktopShell::create_window(const WindowSpec& wanted) {
  // A null configuration means the window is built from the spec alone.
  return impl_->main_thread.call<Unit>([this, wanted]() -> Status { return impl_->open(wanted, nullptr); });
}

Status DesktopShell::focus_window(const std::string& label) {
  return impl_->main_thread.call<Unit>([this, label]() -> Status {
    DesktopState::Window* window = impl_->find(label);
    if (!window) return fail(no_window_text(label));
    // Raises the window, then gives keyboard focus to its web view.
    gtk_window_present(GTK_WINDOW(window->gtk));
    gtk_widget_grab_focus(GTK_WIDGET(window->view));
    return ok_status();
  });
}

Status DesktopShell::navigate_window(const std::string& label, const std::string& url) {
  return impl_->main_thread.call<Unit>([this, label, url]() -> Status {
    DesktopState::Window* window = impl_->find(label);
    if (!window) return fail(no_window_text(label));
    if (url.empty()) return fail("页面地址为空");
    // The given URL passes through page_address before loading.
    webkit_web_view_load_uri(window->view, page_address(url).c_str());
    return ok_status();
  });
}

Status DesktopShell::close_window(const std::string& label) {
  return impl_->main_thread.call<Unit>([this, label]() -> Status { return impl_->close(label); });
}

Status DesktopShell::eval_script(const std::string& label, const std::string& script) {
  return impl_->main_thread.call<Unit>([this, label, script]() -> Status {
    DesktopState::Window* window = impl_->find(label);
    if (!window) return fail(no_window_text(label));
    return evaluate_script(window->view, script);
  });
}

Result<std::string> DesktopShell::window_title(const std::string& label) {
  return impl_->main_thread.call<std::string>([this, label]() -> Result<std::string> {
    DesktopState::Window* window = impl_->find(label);
    if (!window) return fail(no_window_text(label));
    // The page's own title, as a browser shows it; the window's configured title until the
    // page has one.
    const char* document_title = webkit_web_view_get_title(window->view);
    if (document_title && *document_title) return std::string(document_title);
    const char* title = gtk_window_get_title(GTK_WINDOW(window->gtk));
    return std::string(title ? title : "");
  });
}

Result<std::string> DesktopShell::window_url(const std::string& label) {
  return impl_->main_thread.call<std::string>([this, label]() -> Result<std::string> {
    DesktopState::Window* window = impl_->find(label);
    if (!window) return fail(no_window_text(label));
    const char* uri = webkit_web_view_get_uri(window->view);
    return std::string(uri ? uri : "");
  });
}

Result<std::vector<Cookie>> DesktopShell::all_cookies(const std::string& label) {
  return impl_->main_thread.call<std::vector<Cookie>>([this, label]() -> Result<std::vector<Cookie>> {
    // The label only has to name an open window; the cookies come from the data manager's one
    // store.
    if (!impl_->find(label)) return fail(no_window_text(label));
    return read_all_cookies(impl_->cookie_manager());
  });
}

Result<std::vector<Cookie>> DesktopShell::cookies_for_url(const std::string& label, const std::string& url) {
  return impl_->main_thread.call<std::vector<Cookie>>([this, label, url]() -> Result<std::vector<Cookie>> {
    if (!impl_->find(label)) return fail(no_window_text(label));
    return read_cookies_for_url(impl_->cookie_manager(), url);
  });
}

Status DesktopShell::set_cookie(const std::string& label, const Cookie& cookie) {
  return impl_->main_thread.call<Unit>([this, label, cookie]() -> Status {
    if (!impl_->find(label)) return fail(no_window_text(label));
    return store_cookie(impl_->cookie_manager(), cookie);
  });
}

Status DesktopShell::delete_cookie(const std::string& label, const Cookie& cookie) {
  return impl_->main_thread.call<Unit>([this, label, cookie]() -> Status {
    if (!impl_->find(label)) return fail(no_window_text(label));
    return remove_cookie(impl_->cookie_manager(), cookie);
  });
}

Status DesktopShell::clear_web_view_data() {
  // No window label is checked; a null data manager fails inside clear_site_data.
  return impl_->main_thread.call<Unit>([this]() -> Status { return clear_site_data(impl_->data_manager); });
}

Status DesktopShell::observe_requests(const std::string& label, std::vector<std::string> url_prefixes,
                                      RequestObserver observer) {
  return impl_->main_thread.call<Unit>([this, label, url_prefixes, observer]() -> Status {
    DesktopState::Window* window = impl_->find(label);
    if (!window) return fail(no_window_text(label));
    // Observers are only appended, so registering the same prefixes twice keeps two entries.
    window->observers.push_back({url_prefixes, observer});
    return ok_status();
  });
}

}  // namespace tessaloom::shell
