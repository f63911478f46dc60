#include "shell/desktop/desktop_shell.h"

#include <algorithm>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "shell/asset_scope.h"
#include "shell/desktop/window_icon.h"
#include "shell/page_facilities.h"
#include "shell/shell_core.h"

namespace tessaloom::shell {
namespace {

constexpr char kDefaultIdentifier[] = "com.brindlemark.tessaloom";
constexpr char kScheme[] = "tessaloom";
constexpr std::string_view kPageOrigin = "tessaloom://localhost/";
constexpr char kBridgeName[] = "tessaloom";
constexpr char kFacilityBridgeName[] = "tessaloomShell";
constexpr char kAssetScheme[] = "asset";
constexpr int kMaxMainViewReloads = 3;

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool is_web_address(std::string_view uri) {
  return starts_with(uri, "http://") || starts_with(uri, "https://");
}

// A window address: absolute addresses stay as they are, anything else is a path of the
// embedded front end.
std::string page_address(const std::string& url_or_path) {
  if (url_or_path.find("://") != std::string::npos || starts_with(url_or_path, "about:") ||
      starts_with(url_or_path, "data:"))
    return url_or_path;
  std::string_view path = url_or_path;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return std::string(kPageOrigin) + std::string(path);
}

// The window-manager functions a configured window offers. GTK has no switch for maximising and
// minimising; they are offered through these hints, which X11 window managers follow.
GdkWMFunction window_functions(const config::WindowConfig& config) {
  int functions = GDK_FUNC_MOVE;
  if (config.resizable) functions |= GDK_FUNC_RESIZE;
  if (config.minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (config.maximizable) functions |= GDK_FUNC_MAXIMIZE;
  if (config.closable) functions |= GDK_FUNC_CLOSE;
  return static_cast<GdkWMFunction>(functions);
}

// The zoom hot keys of a web view: Ctrl with "+" or "=" zooms in, with "-" out, with "0" back to
// the page's own size.
constexpr double kZoomStep = 0.1;
constexpr double kMinZoom = 0.3;
constexpr double kMaxZoom = 3.0;

gboolean on_zoom_key(GtkWidget* widget, GdkEventKey* event, gpointer) {
  constexpr auto kModifiers = GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK;
  const guint modifiers = event->state & kModifiers;
  if ((modifiers & ~GDK_SHIFT_MASK) != GDK_CONTROL_MASK) return FALSE;
  WebKitWebView* view = WEBKIT_WEB_VIEW(widget);
  const double level = webkit_web_view_get_zoom_level(view);
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      webkit_web_view_set_zoom_level(view, std::min(kMaxZoom, level + kZoomStep));
      return TRUE;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      webkit_web_view_set_zoom_level(view, std::max(kMinZoom, level - kZoomStep));
      return TRUE;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      webkit_web_view_set_zoom_level(view, 1.0);
      return TRUE;
    default:
      return FALSE;
  }
}

std::string take_error_text(GError* error) {
  std::string text = error && error->message ? error->message : "未知错误";
  if (error) g_error_free(error);
  return text;
}

void open_externally(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
    std::fprintf(stderr, "无法用系统浏览器打开 %s：%s\n", uri.c_str(),
                 take_error_text(error).c_str());
}

// One value handed from the main thread to a waiting caller thread; the first value wins.
template <class T>
class Completion {
 public:
  void set(Result<T> value) {
    std::lock_guard lock(mutex_);
    if (value_) return;
    value_.emplace(std::move(value));
    ready_.notify_all();
  }
  Result<T> take() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return value_.has_value(); });
    return std::move(*value_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<Result<T>> value_;
};

// Waits on the main thread for one asynchronous WebKit operation by iterating the main
// context until its callback has run; other sources keep being served meanwhile.
struct AsyncWait {
  GAsyncResult* result = nullptr;

  AsyncWait() = default;
  AsyncWait(const AsyncWait&) = delete;
  AsyncWait& operator=(const AsyncWait&) = delete;
  ~AsyncWait() {
    if (result) g_object_unref(result);
  }

  static void ready(GObject*, GAsyncResult* res, gpointer data) {
    static_cast<AsyncWait*>(data)->result = G_ASYNC_RESULT(g_object_ref(res));
  }
  GAsyncResult* wait() {
    while (!result) g_main_context_iteration(nullptr, TRUE);
    return result;
  }
};

Cookie cookie_from_soup(SoupCookie* soup) {
  Cookie cookie;
  cookie.name = soup_cookie_get_name(soup) ? soup_cookie_get_name(soup) : "";
  cookie.value = soup_cookie_get_value(soup) ? soup_cookie_get_value(soup) : "";
  cookie.domain = soup_cookie_get_domain(soup) ? soup_cookie_get_domain(soup) : "";
  cookie.path = soup_cookie_get_path(soup) ? soup_cookie_get_path(soup) : "/";
  cookie.secure = soup_cookie_get_secure(soup);
  cookie.http_only = soup_cookie_get_http_only(soup);
  if (GDateTime* expires = soup_cookie_get_expires(soup))
    cookie.expires = g_date_time_to_unix(expires);
  return cookie;
}

std::vector<Cookie> take_cookie_list(GList* list) {
  std::vector<Cookie> cookies;
  for (GList* item = list; item; item = item->next)
    cookies.push_back(cookie_from_soup(static_cast<SoupCookie*>(item->data)));
  g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
  return cookies;
}

Result<SoupCookie*> cookie_to_soup(const Cookie& cookie) {
  if (cookie.name.empty()) return fail("Cookie 缺少名称");
  if (cookie.domain.empty()) return fail("Cookie 缺少域名：" + cookie.name);
  const std::string path = cookie.path.empty() ? "/" : cookie.path;
  SoupCookie* soup = soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(),
                                     cookie.domain.c_str(), path.c_str(), -1);
  soup_cookie_set_secure(soup, cookie.secure);
  soup_cookie_set_http_only(soup, cookie.http_only);
  if (cookie.expires) {
    GDateTime* expires = g_date_time_new_from_unix_utc(*cookie.expires);
    if (expires) {
      soup_cookie_set_expires(soup, expires);
      g_date_time_unref(expires);
    }
  }
  return soup;
}

std::string_view bare_domain(std::string_view domain) {
  if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
  return domain;
}

// A script-message reply kept alive until its command is answered. The reply and the
// JavaScript context it answers in belong to the main thread, so whichever thread drops the
// last reference, the release happens there.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  std::thread::id gui_thread;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c, std::thread::id gui)
      : reply(webkit_script_message_reply_ref(r)),
        js(JSC_CONTEXT(g_object_ref(c))),
        gui_thread(gui) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (std::this_thread::get_id() == gui_thread) {
      release(reply, js);
      return;
    }
    auto* pair = new std::pair<WebKitScriptMessageReply*, JSCContext*>(reply, js);
    post_to_main(
        [](gpointer data) -> gboolean {
          auto* p = static_cast<std::pair<WebKitScriptMessageReply*, JSCContext*>*>(data);
          release(p->first, p->second);
          delete p;
          return G_SOURCE_REMOVE;
        },
        pair);
  }

  static void release(WebKitScriptMessageReply* reply, JSCContext* js) {
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }

  // Queues a function on the default main context; never runs it on the calling thread.
  static void post_to_main(GSourceFunc fn, gpointer data) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, fn, data, nullptr);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
  }

  void answer(const CommandAnswer& answer) const {
    if (!answer.ok) {
      webkit_script_message_reply_return_error_message(reply, answer.body.c_str());
      return;
    }
    const std::string body = answer.body.empty() ? "null" : answer.body;
    if (!nlohmann::json::accept(body)) {
      webkit_script_message_reply_return_error_message(reply, "命令结果不是有效的 JSON");
      return;
    }
    JSCValue* value = jsc_value_new_from_json(js, body.c_str());
    if (!value) {
      jsc_context_clear_exception(js);
      webkit_script_message_reply_return_error_message(reply, "命令结果不是有效的 JSON");
      return;
    }
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

void deliver_answer(const std::shared_ptr<PendingReply>& pending, CommandAnswer answer) {
  if (std::this_thread::get_id() == pending->gui_thread) {
    pending->answer(answer);
    return;
  }
  auto* job =
      new std::pair<std::shared_ptr<PendingReply>, CommandAnswer>(pending, std::move(answer));
  PendingReply::post_to_main(
      [](gpointer data) -> gboolean {
        auto* j = static_cast<std::pair<std::shared_ptr<PendingReply>, CommandAnswer>*>(data);
        j->first->answer(j->second);
        delete j;
        return G_SOURCE_REMOVE;
      },
      job);
}

// A script message's value as JSON; discarded when it has none.
nlohmann::json message_json(JSCValue* value) {
  gchar* text = value ? jsc_value_to_json(value, 0) : nullptr;
  nlohmann::json message = nlohmann::json::parse(text ? text : "", nullptr, false);
  g_free(text);
  return message;
}

}  // namespace

struct DesktopShell::Impl final : FacilityPlatform {
  struct Observer {
    std::vector<std::string> prefixes;
    RequestObserver fn;
  };

  struct Window {
    Impl* impl = nullptr;
    std::string label;
    GtkWidget* gtk = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    bool bridge = false;  // the main window: command bridge and navigation confinement
    int reloads = 0;
    std::vector<Observer> observers;
  };

  struct Task {
    std::function<void()> run;
    std::function<void()> cancel;
  };

  enum class Phase { idle, running, stopped };

  // Shared between threads, guarded by mutex.
  mutable std::mutex mutex;
  std::string identifier = kDefaultIdentifier;
  Phase phase = Phase::idle;
  std::deque<Task> queue;
  guint drain_source = 0;
  std::optional<int> early_exit;
  std::thread::id gui_thread;

  ShellCore core;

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
  DesktopShell* owner = nullptr;
  AssetScope assets;

  explicit Impl(Endpoints endpoints) : core(std::move(endpoints)) {}

  bool on_gui_thread() const {
    std::lock_guard lock(mutex);
    return phase != Phase::idle && std::this_thread::get_id() == gui_thread;
  }

  // ---- Carrying work over to the main thread -------------------------------------------

  static gboolean drain(gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    std::deque<Task> batch;
    {
      std::lock_guard lock(impl->mutex);
      batch.swap(impl->queue);
      impl->drain_source = 0;
    }
    for (Task& task : batch) task.run();
    return G_SOURCE_REMOVE;
  }

  // False when the loop is not running (not yet, or no longer).
  bool post(Task task) {
    std::lock_guard lock(mutex);
    if (phase != Phase::running) return false;
    queue.push_back(std::move(task));
    if (drain_source == 0)
      drain_source = g_idle_add_full(G_PRIORITY_DEFAULT, &Impl::drain, this, nullptr);
    return true;
  }

  // Runs fn on the main thread and returns its result: directly when already there,
  // otherwise queued and waited for.
  template <class T>
  Result<T> call(std::function<Result<T>()> fn) {
    if (on_gui_thread()) return fn();
    auto completion = std::make_shared<Completion<T>>();
    Task task{[completion, fn] { completion->set(fn()); },
              [completion] { completion->set(fail("程序正在退出，窗口操作已取消")); }};
    if (!post(std::move(task))) {
      std::lock_guard lock(mutex);
      return fail(phase == Phase::idle ? "窗口尚未打开，桌面程序还未启动"
                                       : "程序正在退出，窗口操作已取消");
    }
    return completion->take();
  }

  // ---- Windows ------------------------------------------------------------------------

  // Web links that want a new window go to the system browser when the opener is available.
  void open_link_externally(const std::string& uri) const {
    if (is_web_address(uri) && core.has_plugin(Plugin::Opener)) open_externally(uri);
  }

  Window* find(const std::string& label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  void quit(int code) {
    if (!exit_requested) {
      exit_requested = true;
      exit_code = code;
    }
    if (loop && g_main_loop_is_running(loop)) g_main_loop_quit(loop);
  }

  // Drops the bookkeeping of a window and disconnects its signals; the widget itself is
  // destroyed by the caller (or is already being destroyed).
  std::unique_ptr<Window> forget(const std::string& label) {
    auto it = windows.find(label);
    if (it == windows.end()) return nullptr;
    std::unique_ptr<Window> window = std::move(it->second);
    windows.erase(it);
    g_signal_handlers_disconnect_by_data(window->gtk, window.get());
    g_signal_handlers_disconnect_by_data(window->view, window.get());
    g_signal_handlers_disconnect_by_data(window->content, window.get());
    if (window->bridge) {
      webkit_user_content_manager_unregister_script_message_handler(window->content, kBridgeName);
      webkit_user_content_manager_unregister_script_message_handler(window->content,
                                                                    kFacilityBridgeName);
      quit(0);  // the main window closing ends the program
    }
    return window;
  }

  static void on_realize_functions(GtkWidget* widget, gpointer functions) {
    gdk_window_set_functions(gtk_widget_get_window(widget),
                             static_cast<GdkWMFunction>(GPOINTER_TO_INT(functions)));
  }

  static void on_window_destroy(GtkWidget*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->impl->forget(window->label);
  }

  static void on_view_close(WebKitWebView*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    (void)window->impl->close(window->label);
  }

  // Closes a window; the widget goes away on the next main-loop turn, so closing from inside
  // one of the window's own signal handlers is safe.
  Status close(const std::string& label) {
    std::unique_ptr<Window> window = forget(label);
    if (!window) return fail(no_window_text(label));
    gtk_widget_hide(window->gtk);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer widget) -> gboolean {
          gtk_widget_destroy(GTK_WIDGET(widget));
          g_object_unref(widget);
          return G_SOURCE_REMOVE;
        },
        g_object_ref(window->gtk), nullptr);
    return ok_status();
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* raw = request ? webkit_uri_request_get_uri(request) : nullptr;
    const std::string uri = raw ? raw : "";

    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // No web view opens further windows; web links go to the system browser.
      window->impl->open_link_externally(uri);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (window->bridge && !starts_with(uri, kPageOrigin)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri) static_cast<Window*>(data)->impl->open_link_externally(uri);
    return nullptr;
  }

  static void on_resource_load_started(WebKitWebView*, WebKitWebResource*,
                                       WebKitURIRequest* request, gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (window->observers.empty() || !request) return;
    const char* uri = webkit_uri_request_get_uri(request);
    if (!uri) return;
    // Observers may close this very window; work on copies.
    const std::vector<Observer> observers = window->observers;
    std::optional<ObservedRequest> observed;
    for (const Observer& observer : observers) {
      bool matches = observer.prefixes.empty();
      for (const std::string& prefix : observer.prefixes)
        matches = matches || starts_with(uri, prefix);
      if (!matches || !observer.fn) continue;
      if (!observed) {
        observed.emplace();
        observed->url = uri;
        const char* method = webkit_uri_request_get_http_method(request);
        observed->method = method ? method : "GET";
        if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request)) {
          SoupMessageHeadersIter iter;
          soup_message_headers_iter_init(&iter, headers);
          const char* name = nullptr;
          const char* value = nullptr;
          while (soup_message_headers_iter_next(&iter, &name, &value))
            observed->headers.emplace_back(name ? name : "", value ? value : "");
        }
      }
      try {
        observer.fn(*observed);
      } catch (const std::exception& error) {
        std::fprintf(stderr, "请求观察回调出错：%s\n", error.what());
      } catch (...) {
        std::fprintf(stderr, "请求观察回调出错\n");
      }
    }
  }

  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* window = static_cast<Window*>(data);
    std::fprintf(stderr, "窗口 %s 的网页进程意外结束（原因 %d）\n", window->label.c_str(),
                 static_cast<int>(reason));
    if (window->bridge && window->reloads < kMaxMainViewReloads) {
      ++window->reloads;
      webkit_web_view_reload(view);
    }
  }

  static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->impl->dispatch(*window, value, reply);
    return TRUE;
  }

  // One command call from the main window's page, which alone has the message handler.
  void dispatch(Window& window, JSCValue* value, WebKitScriptMessageReply* reply) {
    const char* current = webkit_web_view_get_uri(window.view);
    core.call_command({window.label, current ? current : ""}, message_json(value), reply_resolver(reply, value));
  }

  static gboolean on_facility_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->impl->dispatch_facility(*window, value, reply);
    return TRUE;
  }

  // One facility call from the main window's page; the shared rules decide.
  void dispatch_facility(Window& window, JSCValue* value, WebKitScriptMessageReply* reply) {
    const char* current = webkit_web_view_get_uri(window.view);
    core.call_facility({window.label, current ? current : ""}, message_json(value), reply_resolver(reply, value));
  }

  // The answers to one script message, delivered on the main thread.
  Resolver reply_resolver(WebKitScriptMessageReply* reply, JSCValue* value) const {
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value), gui_thread);
    return Resolver([pending](CommandAnswer answer) { deliver_answer(pending, std::move(answer)); });
  }

  // ---- Raw platform steps of the facilities (main thread) ------------------------------

  struct SaveJob {
    SaveDialogDone done;
  };

  static void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<SaveJob> job(static_cast<SaveJob*>(data));
    std::optional<std::string> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
      if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
        chosen = file;
        g_free(file);
      }
    }
    g_object_unref(dialog);
    job->done(std::move(chosen));
  }

  void choose_save_path(const SaveDialogRequest& request, SaveDialogDone done) override {
    Window* main = find(kMainWindow);
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        "保存", main ? GTK_WINDOW(main->gtk) : nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "保存(_S)",
        "取消(_C)");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    const std::filesystem::path wanted(request.default_path);
    if (wanted.is_absolute() && wanted.has_parent_path()) {
      gtk_file_chooser_set_current_folder(chooser, wanted.parent_path().c_str());
      gtk_file_chooser_set_current_name(chooser, wanted.filename().c_str());
    } else if (!request.default_path.empty()) {
      gtk_file_chooser_set_current_name(chooser, request.default_path.c_str());
    }
    for (const SaveFilter& filter : request.filters) {
      GtkFileFilter* gtk_filter = gtk_file_filter_new();
      gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
      for (const std::string& extension : filter.extensions)
        gtk_file_filter_add_pattern(gtk_filter, ("*." + extension).c_str());
      gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
    }
    g_signal_connect(dialog, "response", G_CALLBACK(&Impl::on_save_response),
                     new SaveJob{std::move(done)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  Status launch_uri(const std::string& uri) override {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
      return fail("无法打开地址：" + take_error_text(error));
    return ok_status();
  }

  Status open(const WindowSpec& wanted, const config::WindowConfig* config) {
    if (wanted.label.empty()) return fail("窗口标签不能为空");
    if (find(wanted.label)) return fail(window_exists_text(wanted.label));
    if (!web_context) return fail("桌面程序尚未就绪，无法打开窗口：" + wanted.label);

    auto window = std::make_unique<Window>();
    window->impl = this;
    window->label = wanted.label;
    window->bridge = config != nullptr && wanted.label == kMainWindow;

    window->content = webkit_user_content_manager_new();
    if (!wanted.init_script.empty()) {
      WebKitUserScript* script =
          webkit_user_script_new(wanted.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(window->content, script);
      webkit_user_script_unref(script);
    }
    if (window->bridge) {
      if (!webkit_user_content_manager_register_script_message_handler_with_reply(
              window->content, kBridgeName, nullptr)) {
        g_object_unref(window->content);
        return fail("无法注册命令通道");
      }
      g_signal_connect(window->content, "script-message-with-reply-received::tessaloom",
                       G_CALLBACK(&Impl::on_bridge_message), window.get());
      if (!webkit_user_content_manager_register_script_message_handler_with_reply(
              window->content, kFacilityBridgeName, nullptr)) {
        g_object_unref(window->content);
        return fail("无法注册平台功能通道");
      }
      g_signal_connect(window->content, "script-message-with-reply-received::tessaloomShell",
                       G_CALLBACK(&Impl::on_facility_message), window.get());
      // The page's addresses and the operating-system report are in the page before its own
      // scripts run.
      {
        const std::string report = core.page_start_script();
        WebKitUserScript* script =
            webkit_user_script_new(report.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(window->content, script);
        webkit_user_script_unref(script);
      }
    }

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, config ? config->devtools : devtools);
    // The app's own page may call window.open() for web links (they go to the system browser);
    // other pages may not open anything without a click.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, window->bridge);
    if (const char* console = std::getenv("TESSALOOM_WEBVIEW_CONSOLE"); console && *console == '1')
      webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

    window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                                "user-content-manager", window->content, "settings",
                                                settings, nullptr));
    g_object_unref(settings);
    g_object_unref(window->content);  // the view holds it now

    window->gtk = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gtk_window = GTK_WINDOW(window->gtk);
    gtk_window_set_title(gtk_window, wanted.title.c_str());
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_data(
            kWindowIconRgba, GDK_COLORSPACE_RGB, TRUE, 8, kWindowIconSize, kWindowIconSize,
            kWindowIconSize * 4, nullptr, nullptr)) {
      gtk_window_set_icon(gtk_window, icon);
      g_object_unref(icon);
    }
    gtk_window_set_default_size(gtk_window, wanted.width > 0 ? wanted.width : 800,
                                wanted.height > 0 ? wanted.height : 600);
    if (config) {
      if (config->min_width > 0 || config->min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = config->min_width;
        hints.min_height = config->min_height;
        gtk_window_set_geometry_hints(gtk_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
      }
      gtk_window_set_resizable(gtk_window, config->resizable);
      gtk_window_set_decorated(gtk_window, config->decorations);
      gtk_window_set_deletable(gtk_window, config->closable);
      gtk_window_set_keep_above(gtk_window, config->always_on_top);
      if (!config->maximizable || !config->minimizable) {
        // Set once the window exists on the display, after GTK's own hints for closing.
        g_signal_connect_after(window->gtk, "realize", G_CALLBACK(&Impl::on_realize_functions),
                               GINT_TO_POINTER(window_functions(*config)));
      }
      if (config->zoom_hotkeys_enabled)
        g_signal_connect(window->view, "key-press-event", G_CALLBACK(on_zoom_key), nullptr);
      if (!description.empty())
        atk_object_set_description(gtk_widget_get_accessible(window->gtk), description.c_str());
    } else if (wanted.min_width > 0 || wanted.min_height > 0) {
      GdkGeometry hints{};
      hints.min_width = wanted.min_width;
      hints.min_height = wanted.min_height;
      gtk_window_set_geometry_hints(gtk_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (wanted.center) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window->gtk), GTK_WIDGET(window->view));

    Window* raw = window.get();
    g_signal_connect(window->gtk, "destroy", G_CALLBACK(&Impl::on_window_destroy), raw);
    g_signal_connect(window->view, "close", G_CALLBACK(&Impl::on_view_close), raw);
    g_signal_connect(window->view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), raw);
    g_signal_connect(window->view, "create", G_CALLBACK(&Impl::on_create), raw);
    g_signal_connect(window->view, "resource-load-started",
                     G_CALLBACK(&Impl::on_resource_load_started), raw);
    g_signal_connect(window->view, "web-process-terminated",
                     G_CALLBACK(&Impl::on_web_process_terminated), raw);
    windows.emplace(wanted.label, std::move(window));

    webkit_web_view_load_uri(raw->view, page_address(wanted.url).c_str());
    gtk_widget_show_all(raw->gtk);
    gtk_widget_grab_focus(GTK_WIDGET(raw->view));
    return ok_status();
  }

  // ---- The app's page scheme ----------------------------------------------------------

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri || !starts_with(uri, kPageOrigin)) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "不支持的页面地址");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    std::string path = raw_path && *raw_path ? raw_path : "/";
    if (gchar* decoded = g_uri_unescape_string(path.c_str(), nullptr)) {
      path = decoded;
      g_free(decoded);
    }

    Result<ServedAsset> served = serve_embedded(impl->frontend, path);
    if (!served) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    auto* body = new std::string(std::move(served->body));
    const gint64 size = static_cast<gint64>(body->size());
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer b) { delete static_cast<std::string*>(b); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, served->mime_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // ---- The asset scheme --------------------------------------------------------------

  static void finish_with_error(WebKitURISchemeRequest* request, const std::string& text) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, text.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }

  // asset://localhost/<percent-encoded absolute path>, for the main window's page only; byte
  // ranges are answered with 206 so that video can seek.
  static void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    Window* main = impl->find(kMainWindow);
    if (!main || webkit_uri_scheme_request_get_web_view(request) != main->view)
      return finish_with_error(request, "只有应用主窗口可以读取本地文件");
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    const std::optional<std::string> requested = asset_path_from_url_path(raw_path ? raw_path : "");
    if (!requested) return finish_with_error(request, "资源地址无效");
    Result<std::filesystem::path> file = resolve_asset_file(impl->assets, *requested);
    if (!file) return finish_with_error(request, file.error());

    GFile* gfile = g_file_new_for_path(file->c_str());
    GError* error = nullptr;
    GFileInputStream* in = g_file_read(gfile, nullptr, &error);
    GFileInfo* info = in ? g_file_input_stream_query_info(in, G_FILE_ATTRIBUTE_STANDARD_SIZE,
                                                          nullptr, &error)
                         : nullptr;
    g_object_unref(gfile);
    if (!info) {
      if (in) g_object_unref(in);
      return finish_with_error(request, "无法读取文件：" + take_error_text(error));
    }
    const auto size = static_cast<std::uint64_t>(g_file_info_get_size(info));
    g_object_unref(info);

    std::optional<std::string_view> range;
    SoupMessageHeaders* request_headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* range_value =
        request_headers ? soup_message_headers_get_one(request_headers, "Range") : nullptr;
    if (range_value) range = range_value;
    const AssetAnswerPlan plan = plan_asset_answer(range, size, kAssetChunkBytes);

    GInputStream* body = nullptr;
    if (plan.status == 200) {
      body = G_INPUT_STREAM(in);
    } else {
      auto* chunk = new std::string(plan.length, '\0');
      gsize read = 0;
      const bool ok =
          plan.length == 0 ||
          (g_seekable_seek(G_SEEKABLE(in), static_cast<goffset>(plan.start), G_SEEK_SET, nullptr,
                           &error) &&
           g_input_stream_read_all(G_INPUT_STREAM(in), chunk->data(), chunk->size(), &read,
                                   nullptr, &error));
      g_object_unref(in);
      if (!ok) {
        delete chunk;
        return finish_with_error(request, "无法读取文件：" + take_error_text(error));
      }
      chunk->resize(read);
      GBytes* bytes = g_bytes_new_with_free_func(
          chunk->data(), chunk->size(), [](gpointer c) { delete static_cast<std::string*>(c); },
          chunk);
      body = g_memory_input_stream_new_from_bytes(bytes);
      g_bytes_unref(bytes);
    }
    const gint64 length = plan.status == 200 ? static_cast<gint64>(size)
                                             : static_cast<gint64>(plan.status == 416 ? 0 : plan.length);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, length);
    webkit_uri_scheme_response_set_status(
        response, plan.status,
        plan.status == 200 ? "OK" : plan.status == 206 ? "Partial Content" : "Range Not Satisfiable");
    const std::string mime = mime_type_for_path(file->string());
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Accept-Ranges", "bytes");
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "tessaloom://localhost");
    soup_message_headers_append(headers, "Access-Control-Expose-Headers",
                                "Accept-Ranges, Content-Range, Content-Length");
    if (plan.status != 200)
      soup_message_headers_append(headers, "Content-Range", plan.content_range().c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(body);
  }

  // ---- Start and end ------------------------------------------------------------------

  Status build_web_context(const std::filesystem::path& data_dir,
                           const std::filesystem::path& cache_dir,
                           const std::vector<std::string>& asset_patterns) {
    // The web view's own data and cache both stay in the data folder, outside the asset scope
    // (which covers the whole cache folder).
    const std::filesystem::path web_data = web_view_data_dir(data_dir);
    const std::filesystem::path web_cache = web_view_cache_dir(data_dir);
    Result<AssetScope> scope = asset_scope(asset_patterns, data_dir, cache_dir);
    if (!scope) return scope.failure();
    assets = std::move(*scope);
    for (const auto& dir : {web_data, web_cache}) {
      std::error_code error;
      std::filesystem::create_directories(dir, error);
      if (error) return fail("无法创建目录 " + dir.string() + "：" + error.message());
    }
    data_manager =
        webkit_website_data_manager_new("base-data-directory", web_data.c_str(),
                                        "base-cache-directory", web_cache.c_str(), nullptr);
    web_context = webkit_web_context_new_with_website_data_manager(data_manager);

    WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(data_manager);
    const std::string cookie_file = (web_data / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(cookies, cookie_file.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    webkit_cookie_manager_set_accept_policy(cookies, WEBKIT_COOKIE_POLICY_ACCEPT_NO_THIRD_PARTY);

    webkit_web_context_register_uri_scheme(web_context, kScheme, &Impl::on_scheme_request, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    webkit_web_context_register_uri_scheme(web_context, kAssetScheme, &Impl::on_asset_request, this,
                                           nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
    return ok_status();
  }

  void shutdown() {
    std::deque<Task> abandoned;
    {
      std::lock_guard lock(mutex);
      phase = Phase::stopped;
      abandoned.swap(queue);
      if (drain_source != 0) {
        g_source_remove(drain_source);
        drain_source = 0;
      }
    }
    for (Task& task : abandoned) task.cancel();

    while (!windows.empty()) {
      std::unique_ptr<Window> window = forget(windows.begin()->first);
      gtk_widget_destroy(window->gtk);
    }
    // Let pending idle work (deferred window destruction, reply releases) finish.
    for (int turn = 0; turn < 200 && g_main_context_pending(nullptr); ++turn)
      g_main_context_iteration(nullptr, FALSE);

    if (web_context) g_object_unref(web_context);
    if (data_manager) g_object_unref(data_manager);
    web_context = nullptr;
    data_manager = nullptr;
    if (loop) g_main_loop_unref(loop);
    loop = nullptr;
  }

  Result<int> run(const config::AppContext& context) {
    {
      std::lock_guard lock(mutex);
      if (phase != Phase::idle) return fail("桌面程序已经运行过");
      if (!context.identifier.empty()) identifier = context.identifier;
    }
    if (context.windows.empty()) return fail("配置中没有声明任何窗口");

    g_set_prgname("tessaloom");
    if (!context.product_name.empty()) g_set_application_name(context.product_name.c_str());
    if (!gtk_init_check(nullptr, nullptr))
      return fail("无法初始化图形界面，请确认 DISPLAY 或 WAYLAND_DISPLAY 指向可用的显示服务");
    // GTK adopts the user's locale; numbers are still read and written the C way.
    std::setlocale(LC_NUMERIC, "C");

    std::string id;
    {
      std::lock_guard lock(mutex);
      id = identifier;
    }
    Result<std::filesystem::path> data_dir = xdg_data_dir(id);
    if (!data_dir) return data_dir.failure();
    Result<std::filesystem::path> cache_dir = xdg_cache_dir(id);
    if (!cache_dir) return cache_dir.failure();

    frontend = context.frontend;
    devtools = context.windows.front().devtools;
    description = context.description;
    core.start_facilities(*owner, *this, context.version, std::string(kPageOrigin));
    if (Status built = build_web_context(*data_dir, *cache_dir, context.asset_scope); !built) {
      shutdown();
      return built.failure();
    }

    loop = g_main_loop_new(nullptr, FALSE);
    {
      std::lock_guard lock(mutex);
      gui_thread = std::this_thread::get_id();
      phase = Phase::running;
      if (early_exit) {
        exit_requested = true;
        exit_code = *early_exit;
      }
    }

    for (const config::WindowConfig& config : context.windows) {
      if (Status opened = open(window_spec(config), &config); !opened) {
        shutdown();
        return opened.failure();
      }
    }

    if (!exit_requested) g_main_loop_run(loop);
    const int code = exit_code;
    shutdown();
    return code;
  }

  bool request_exit(int code) {
    {
      std::lock_guard lock(mutex);
      if (phase == Phase::stopped) return false;
      if (phase == Phase::idle) {
        if (!early_exit) early_exit = code;
        return true;
      }
    }
    if (on_gui_thread()) {
      quit(code);
      return true;
    }
    return post(Task{[this, code] { quit(code); }, [] {}});
  }

  // ---- Cookies (main thread) ----------------------------------------------------------

  WebKitCookieManager* cookie_manager() {
    return data_manager ? webkit_website_data_manager_get_cookie_manager(data_manager) : nullptr;
  }

  Result<std::vector<Cookie>> fetch_all_cookies() {
    WebKitCookieManager* manager = cookie_manager();
    if (!manager) return fail("Cookie 存储不可用");
    AsyncWait wait;
    webkit_cookie_manager_get_all_cookies(manager, nullptr, &AsyncWait::ready, &wait);
    GError* error = nullptr;
    GList* list = webkit_cookie_manager_get_all_cookies_finish(manager, wait.wait(), &error);
    if (error) return fail("读取 Cookie 失败：" + take_error_text(error));
    return take_cookie_list(list);
  }

  Result<std::vector<Cookie>> fetch_cookies_for(const std::string& url) {
    WebKitCookieManager* manager = cookie_manager();
    if (!manager) return fail("Cookie 存储不可用");
    AsyncWait wait;
    webkit_cookie_manager_get_cookies(manager, url.c_str(), nullptr, &AsyncWait::ready, &wait);
    GError* error = nullptr;
    GList* list = webkit_cookie_manager_get_cookies_finish(manager, wait.wait(), &error);
    if (error) return fail("读取 Cookie 失败：" + take_error_text(error));
    return take_cookie_list(list);
  }

  Status store_cookie(const Cookie& cookie) {
    WebKitCookieManager* manager = cookie_manager();
    if (!manager) return fail("Cookie 存储不可用");
    Result<SoupCookie*> soup = cookie_to_soup(cookie);
    if (!soup) return soup.failure();
    AsyncWait wait;
    webkit_cookie_manager_add_cookie(manager, *soup, nullptr, &AsyncWait::ready, &wait);
    GError* error = nullptr;
    const gboolean stored = webkit_cookie_manager_add_cookie_finish(manager, wait.wait(), &error);
    soup_cookie_free(*soup);
    if (!stored) return fail("写入 Cookie 失败：" + take_error_text(error));
    return ok_status();
  }

  // Deletes every stored cookie with the given name, path and domain (with or without the
  // leading dot), whatever its value.
  Status remove_cookie(const Cookie& cookie) {
    WebKitCookieManager* manager = cookie_manager();
    if (!manager) return fail("Cookie 存储不可用");
    Result<std::vector<Cookie>> stored = fetch_all_cookies();
    if (!stored) return stored.failure();
    const std::string path = cookie.path.empty() ? "/" : cookie.path;
    for (const Cookie& candidate : *stored) {
      if (candidate.name != cookie.name || candidate.path != path ||
          bare_domain(candidate.domain) != bare_domain(cookie.domain))
        continue;
      Result<SoupCookie*> soup = cookie_to_soup(candidate);
      if (!soup) return soup.failure();
      AsyncWait wait;
      webkit_cookie_manager_delete_cookie(manager, *soup, nullptr, &AsyncWait::ready, &wait);
      GError* error = nullptr;
      const gboolean deleted =
          webkit_cookie_manager_delete_cookie_finish(manager, wait.wait(), &error);
      soup_cookie_free(*soup);
      if (!deleted) return fail("删除 Cookie 失败：" + take_error_text(error));
    }
    return ok_status();
  }

  // Every kind of site data WebKit keeps (cookies, local storage, caches and the rest), through
  // its data manager, which owns the files while the web views run.
  Status clear_site_data() {
    if (!data_manager) return fail("网页数据存储不可用");
    AsyncWait wait;
    webkit_website_data_manager_clear(data_manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
                                      &AsyncWait::ready, &wait);
    GError* error = nullptr;
    if (!webkit_website_data_manager_clear_finish(data_manager, wait.wait(), &error))
      return fail(take_error_text(error));
    return ok_status();
  }

  Status evaluate(WebKitWebView* view, const std::string& script) {
    AsyncWait wait;
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, &AsyncWait::ready, &wait);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, wait.wait(), &error);
    if (value) g_object_unref(value);
    if (!error) return ok_status();
    // A script that ran but produced a value that cannot be carried back still succeeded.
    if (g_error_matches(error, WEBKIT_JAVASCRIPT_ERROR, WEBKIT_JAVASCRIPT_ERROR_INVALID_RESULT)) {
      g_error_free(error);
      return ok_status();
    }
    return fail("脚本执行失败：" + take_error_text(error));
  }
};

DesktopShell::DesktopShell(Endpoints endpoints) : impl_(std::make_unique<Impl>(std::move(endpoints))) {
  impl_->owner = this;
}

DesktopShell::~DesktopShell() = default;

Result<std::filesystem::path> DesktopShell::app_data_dir() const {
  std::lock_guard lock(impl_->mutex);
  return xdg_data_dir(impl_->identifier);
}

Result<std::filesystem::path> DesktopShell::app_cache_dir() const {
  std::lock_guard lock(impl_->mutex);
  return xdg_cache_dir(impl_->identifier);
}

void DesktopShell::register_plugin(Plugin plugin) { impl_->core.register_plugin(plugin); }

void DesktopShell::set_task_executor(Executor executor) {
  impl_->core.set_task_executor(std::move(executor));
}

void DesktopShell::set_command_handler(CommandHandler handler) {
  impl_->core.set_command_handler(std::move(handler));
}

Result<int> DesktopShell::run(const config::AppContext& context) { return impl_->run(context); }

bool DesktopShell::request_exit(int code) { return impl_->request_exit(code); }

bool DesktopShell::has_window(const std::string& label) {
  Result<bool> found =
      impl_->call<bool>([this, label]() -> Result<bool> { return impl_->find(label) != nullptr; });
  return found.ok() && *found;
}

Status DesktopShell::create_window(const WindowSpec& wanted) {
  return impl_->call<Unit>([this, wanted]() -> Status { return impl_->open(wanted, nullptr); });
}

Status DesktopShell::focus_window(const std::string& label) {
  return impl_->call<Unit>([this, label]() -> Status {
    Impl::Window* window = impl_->find(label);
    if (!window) return fail(no_window_text(label));
    gtk_window_present(GTK_WINDOW(window->gtk));
    gtk_widget_grab_focus(GTK_WIDGET(window->view));
    return ok_status();
  });
}

Status DesktopShell::navigate_window(const std::string& label, const std::string& url) {
  return impl_->call<Unit>([this, label, url]() -> Status {
    Impl::Window* window = impl_->find(label);
    if (!window) return fail(no_window_text(label));
    if (url.empty()) return fail("页面地址为空");
    webkit_web_view_load_uri(window->view, page_address(url).c_str());
    return ok_status();
  });
}

Status DesktopShell::close_window(const std::string& label) {
  return impl_->call<Unit>([this, label]() -> Status { return impl_->close(label); });
}

Status DesktopShell::eval_script(const std::string& label, const std::string& script) {
  return impl_->call<Unit>([this, label, script]() -> Status {
    Impl::Window* window = impl_->find(label);
    if (!window) return fail(no_window_text(label));
    return impl_->evaluate(window->view, script);
  });
}

Result<std::string> DesktopShell::window_title(const std::string& label) {
  return impl_->call<std::string>([this, label]() -> Result<std::string> {
    Impl::Window* window = impl_->find(label);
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
  return impl_->call<std::string>([this, label]() -> Result<std::string> {
    Impl::Window* window = impl_->find(label);
    if (!window) return fail(no_window_text(label));
    const char* uri = webkit_web_view_get_uri(window->view);
    return std::string(uri ? uri : "");
  });
}

Result<std::vector<Cookie>> DesktopShell::all_cookies(const std::string& label) {
  return impl_->call<std::vector<Cookie>>([this, label]() -> Result<std::vector<Cookie>> {
    if (!impl_->find(label)) return fail(no_window_text(label));
    return impl_->fetch_all_cookies();
  });
}

Result<std::vector<Cookie>> DesktopShell::cookies_for_url(const std::string& label,
                                                          const std::string& url) {
  return impl_->call<std::vector<Cookie>>([this, label, url]() -> Result<std::vector<Cookie>> {
    if (!impl_->find(label)) return fail(no_window_text(label));
    return impl_->fetch_cookies_for(url);
  });
}

Status DesktopShell::set_cookie(const std::string& label, const Cookie& cookie) {
  return impl_->call<Unit>([this, label, cookie]() -> Status {
    if (!impl_->find(label)) return fail(no_window_text(label));
    return impl_->store_cookie(cookie);
  });
}

Status DesktopShell::delete_cookie(const std::string& label, const Cookie& cookie) {
  return impl_->call<Unit>([this, label, cookie]() -> Status {
    if (!impl_->find(label)) return fail(no_window_text(label));
    return impl_->remove_cookie(cookie);
  });
}

Status DesktopShell::clear_web_view_data() {
  return impl_->call<Unit>([this]() -> Status { return impl_->clear_site_data(); });
}

Status DesktopShell::observe_requests(const std::string& label,
                                      std::vector<std::string> url_prefixes,
                                      RequestObserver observer) {
  return impl_->call<Unit>([this, label, url_prefixes, observer]() -> Status {
    Impl::Window* window = impl_->find(label);
    if (!window) return fail(no_window_text(label));
    window->observers.push_back({url_prefixes, observer});
    return ok_status();
  });
}

}  // namespace tessaloom::shell
