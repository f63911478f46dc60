/*
 * Builds the parts of a desktop window that do not depend on which window it is: web view
 * settings, start scripts, the icon, minimum-size hints and the switches of a configured window.
 * `apply_window_config` combines them. GTK properties are set at once, while the window-manager
 * function hints wait for the `realize` signal, because a GdkWindow only exists from then on. Zoom
 * hot keys hang off the web view's `key-press-event`, so they act before the page sees the key.
 */
#include "shell/desktop/window_setup.h"

#include <algorithm>
#include <cstdlib>

#include "shell/desktop/window_icon.h"

namespace tessaloom::shell {
namespace {

// The window-manager functions a configured window offers. GTK has no switch for maximising and
// minimising; they are offered through these hints, which X11 window managers follow.
GdkWMFunction window_functions(const config::WindowConfig& config) {
  // Moving is always offered, and each enabled switch adds its own flag. Example: resizable and
  // closable only gives MOVE|RESIZE|CLOSE, so no maximise or minimise is offered.
  int functions = GDK_FUNC_MOVE;
  if (config.resizable) functions |= GDK_FUNC_RESIZE;
  if (config.minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (config.maximizable) functions |= GDK_FUNC_MAXIMIZE;
  if (config.closable) functions |= GDK_FUNC_CLOSE;
  return static_cast<GdkWMFunction>(functions);
}

void on_realize_functions(GtkWidget* widget, gpointer functions) {
  // The function set arrives packed into the signal's user-data pointer as an integer;
  // `gtk_widget_get_window` returns a window only once the widget is realized, which is why this
  // runs from that signal.
  gdk_window_set_functions(gtk_widget_get_window(widget), static_cast<GdkWMFunction>(GPOINTER_TO_INT(functions)));
}

// The zoom hot keys of a web view: Ctrl with "+" or "=" zooms in, with "-" out, with "0" back to
// the page's own size.
constexpr double kZoomStep = 0.1;
// 1.0 is the page's own size. Example: at 2.95 a zoom-in sets min(3.0, 3.05) = 3.0; at 0.35 a
// zoom-out sets max(0.3, 0.25) = 0.3.
constexpr double kMinZoom = 0.3;
constexpr double kMaxZoom = 3.0;

gboolean on_zoom_key(GtkWidget* widget, GdkEventKey* event, gpointer) {
  constexpr auto kModifiers = GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK;
  const guint modifiers = event->state & kModifiers;
  // Shift is masked out, so Ctrl+Shift+"=" (which yields "+") still counts; no Ctrl, or Ctrl with
  // Alt or Super, lets the key through to the page.
  if ((modifiers & ~GDK_SHIFT_MASK) != GDK_CONTROL_MASK) return FALSE;
  WebKitWebView* view = WEBKIT_WEB_VIEW(widget);
  const double level = webkit_web_view_get_zoom_level(view);
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    // Returning TRUE consumes the key, so the page never receives it.
    case GDK_KEY_KP_Add: webkit_web_view_set_zoom_level(view, std::min(kMaxZoom, level + kZoomStep)); return TRUE;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract: webkit_web_view_set_zoom_level(view, std::max(kMinZoom, level - kZoomStep)); return TRUE;
    case GDK_KEY_0:
    case GDK_KEY_KP_0: webkit_web_view_set_zoom_level(view, 1.0); return TRUE;
    default: return FALSE;
  }
}

}  // namespace

// Returns a new reference that the caller must release after handing it to a view.
WebKitSettings* new_web_view_settings(bool devtools, bool scripts_open_windows) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, devtools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, scripts_open_windows);
  // Only a value whose first character is '1' turns echoing on; an unset or any other value keeps
  // WebKit's default.
  if (const char* console = std::getenv("TESSALOOM_WEBVIEW_CONSOLE"); console && *console == '1')
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  return settings;
}

void add_start_script(WebKitUserContentManager* content, const std::string& script) {
  // The two null pattern lists mean no allow or block URLs, so the script is injected into every
  // top-frame document.
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  // The content manager holds its own reference, so this one is dropped at once.
  webkit_user_script_unref(user_script);
}

void set_window_icon(GtkWindow* window) {
  // The pixbuf wraps the static bytes without copying, with alpha, 8 bits per channel and rows of
  // 32 × 4 = 128 bytes; no destroy function is given because the array lives as long as the
  // program.
  if (GdkPixbuf* icon = gdk_pixbuf_new_from_data(kWindowIconRgba, GDK_COLORSPACE_RGB, TRUE, 8, kWindowIconSize,
                                                 kWindowIconSize, kWindowIconSize * 4, nullptr, nullptr)) {
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }
}

void set_min_size(GtkWindow* window, int min_width, int min_height) {
  // If either value is positive, both are passed as given, so a 0 on the other side becomes that
  // side's minimum.
  if (min_width <= 0 && min_height <= 0) return;
  GdkGeometry hints{};
  hints.min_width = min_width;
  hints.min_height = min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
}

void apply_window_config(GtkWidget* window, WebKitWebView* view, const config::WindowConfig& config,
                         const std::string& description) {
  GtkWindow* gtk_window = GTK_WINDOW(window);
  set_min_size(gtk_window, config.min_width, config.min_height);
  gtk_window_set_resizable(gtk_window, config.resizable);
  gtk_window_set_decorated(gtk_window, config.decorations);
  gtk_window_set_deletable(gtk_window, config.closable);
  gtk_window_set_keep_above(gtk_window, config.always_on_top);
  // The hints are installed only when maximise or minimise is switched off; otherwise the window
  // manager keeps its defaults.
  if (!config.maximizable || !config.minimizable) {
    // Set once the window exists on the display, after GTK's own hints for closing.
    g_signal_connect_after(window, "realize", G_CALLBACK(on_realize_functions),
                           GINT_TO_POINTER(window_functions(config)));
  }
  // Connected without data and not disconnected here, so it lasts as long as the view.
  if (config.zoom_hotkeys_enabled) g_signal_connect(view, "key-press-event", G_CALLBACK(on_zoom_key), nullptr);
  // An empty description leaves the accessible object's description untouched.
  if (!description.empty()) atk_object_set_description(gtk_widget_get_accessible(window), description.c_str());
}

}  // namespace tessaloom::shell
