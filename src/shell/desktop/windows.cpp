// The desktop shell's windows: opening one around a web view, its signals (navigation
// confinement, new-window requests, closing, request observation, the bridge's messages), and
// closing it.

#include <cstdio>

#include "shell/desktop/bridge.h"
#include "shell/desktop/desktop_state.h"
#include "shell/desktop/page_address.h"
#include "shell/desktop/system_dialogs.h"
#include "shell/desktop/window_setup.h"

namespace tessaloom::shell {
namespace {

using Window = DesktopState::Window;

constexpr int kMaxMainViewReloads = 3;

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->impl->forget(window->label);
}

void on_view_close(WebKitWebView*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  (void)window->impl->close(window->label);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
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

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri) static_cast<Window*>(data)->impl->open_link_externally(uri);
  return nullptr;
}

void on_resource_load_started(WebKitWebView*, WebKitWebResource*, WebKitURIRequest* request, gpointer data) {
  auto* window = static_cast<Window*>(data);
  // Observers may close this very window; they are called from a copy.
  const std::vector<WindowObserver> observers = window->observers;
  notify_observers(observers, request);
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* window = static_cast<Window*>(data);
  std::fprintf(stderr, "窗口 %s 的网页进程意外结束（原因 %d）\n", window->label.c_str(), static_cast<int>(reason));
  if (window->bridge && window->reloads < kMaxMainViewReloads) {
    ++window->reloads;
    webkit_web_view_reload(view);
  }
}

// Where a message from the window's page came from: the window and the page it shows now.
PageCaller caller_of(const Window& window) {
  const char* current = webkit_web_view_get_uri(window.view);
  return {window.label, current ? current : ""};
}

// One command call from the main window's page, which alone has the message handler.
gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* window = static_cast<Window*>(data);
  DesktopState& impl = *window->impl;
  impl.core.call_command(caller_of(*window), message_json(value), reply_resolver(reply, value, impl.main_thread.id()));
  return TRUE;
}

// One facility call from the main window's page; the shared rules decide.
gboolean on_facility_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
  auto* window = static_cast<Window*>(data);
  DesktopState& impl = *window->impl;
  impl.core.call_facility(caller_of(*window), message_json(value), reply_resolver(reply, value, impl.main_thread.id()));
  return TRUE;
}

// Registers one of the bridge's message handlers on the content manager.
bool add_message_handler(Window& window, const char* name, const char* signal, GCallback handler) {
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(window.content, name, nullptr))
    return false;
  g_signal_connect(window.content, signal, handler, &window);
  return true;
}

}  // namespace

void DesktopState::open_link_externally(const std::string& uri) const {
  if (is_web_address(uri) && core.has_plugin(Plugin::Opener)) open_in_system_browser(uri);
}

DesktopState::Window* DesktopState::find(const std::string& label) {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

std::unique_ptr<DesktopState::Window> DesktopState::forget(const std::string& label) {
  auto it = windows.find(label);
  if (it == windows.end()) return nullptr;
  std::unique_ptr<Window> window = std::move(it->second);
  windows.erase(it);
  g_signal_handlers_disconnect_by_data(window->gtk, window.get());
  g_signal_handlers_disconnect_by_data(window->view, window.get());
  g_signal_handlers_disconnect_by_data(window->content, window.get());
  if (window->bridge) {
    webkit_user_content_manager_unregister_script_message_handler(window->content, kBridgeName);
    webkit_user_content_manager_unregister_script_message_handler(window->content, kFacilityBridgeName);
    quit(0);  // the main window closing ends the program
  }
  return window;
}

// The widget goes away on the next main-loop turn, so closing from inside one of the window's
// own signal handlers is safe.
Status DesktopState::close(const std::string& label) {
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

// A configured window (`config` set) named "main" carries the command bridge and the page's
// facilities; every other window is a plain web view.
Status DesktopState::open(const WindowSpec& wanted, const config::WindowConfig* config) {
  if (wanted.label.empty()) return fail("窗口标签不能为空");
  if (find(wanted.label)) return fail(window_exists_text(wanted.label));
  if (!web_context) return fail("桌面程序尚未就绪，无法打开窗口：" + wanted.label);

  auto window = std::make_unique<Window>();
  window->impl = this;
  window->label = wanted.label;
  window->bridge = config != nullptr && wanted.label == kMainWindow;

  window->content = webkit_user_content_manager_new();
  if (!wanted.init_script.empty()) add_start_script(window->content, wanted.init_script);
  if (window->bridge) {
    if (!add_message_handler(*window, kBridgeName, "script-message-with-reply-received::tessaloom",
                             G_CALLBACK(on_bridge_message))) {
      g_object_unref(window->content);
      return fail("无法注册命令通道");
    }
    if (!add_message_handler(*window, kFacilityBridgeName, "script-message-with-reply-received::tessaloomShell",
                             G_CALLBACK(on_facility_message))) {
      g_object_unref(window->content);
      return fail("无法注册平台功能通道");
    }
    // The page's addresses and the operating-system report are in the page before its own
    // scripts run.
    add_start_script(window->content, core.page_start_script());
  }

  // The app's own page may call window.open() for web links (they go to the system browser);
  // other pages may not open anything without a click.
  WebKitSettings* settings = new_web_view_settings(config ? config->devtools : devtools, window->bridge);
  window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                              window->content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(window->content);  // the view holds it now

  window->gtk = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtk_window = GTK_WINDOW(window->gtk);
  gtk_window_set_title(gtk_window, wanted.title.c_str());
  set_window_icon(gtk_window);
  gtk_window_set_default_size(gtk_window, wanted.width > 0 ? wanted.width : 800,
                              wanted.height > 0 ? wanted.height : 600);
  if (config) apply_window_config(window->gtk, window->view, *config, description);
  else set_min_size(gtk_window, wanted.min_width, wanted.min_height);
  if (wanted.center) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window->gtk), GTK_WIDGET(window->view));

  Window* raw = window.get();
  g_signal_connect(window->gtk, "destroy", G_CALLBACK(on_window_destroy), raw);
  g_signal_connect(window->view, "close", G_CALLBACK(on_view_close), raw);
  g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
  g_signal_connect(window->view, "create", G_CALLBACK(on_create), raw);
  g_signal_connect(window->view, "resource-load-started", G_CALLBACK(on_resource_load_started), raw);
  g_signal_connect(window->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), raw);
  windows.emplace(wanted.label, std::move(window));

  webkit_web_view_load_uri(raw->view, page_address(wanted.url).c_str());
  gtk_widget_show_all(raw->gtk);
  gtk_widget_grab_focus(GTK_WIDGET(raw->view));
  return ok_status();
}

void DesktopState::choose_save_path(const SaveDialogRequest& request, SaveDialogDone done) {
  Window* main = find(kMainWindow);
  show_save_dialog(main ? GTK_WINDOW(main->gtk) : nullptr, request, std::move(done));
}

Status DesktopState::launch_uri(const std::string& uri) { return launch_with_system(uri); }

}  // namespace tessaloom::shell
