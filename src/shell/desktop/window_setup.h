#pragma once
// Building a desktop window: its web view's settings and start scripts, the icon, the minimum
// size and the switches a configured window carries.

#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "config/app_config.h"

namespace tessaloom::shell {

// A web view's settings: developer tools, and whether its pages may open windows without a
// click. TESSALOOM_WEBVIEW_CONSOLE=1 copies the pages' console to standard output.
WebKitSettings* new_web_view_settings(bool devtools, bool scripts_open_windows);

// Runs the script in every top-level document of the content manager's views before the
// page's own scripts.
void add_start_script(WebKitUserContentManager* content, const std::string& script);

void set_window_icon(GtkWindow* window);
// No-op when both are 0.
void set_min_size(GtkWindow* window, int min_width, int min_height);

// The switches of a configured window: minimum size, resizing, decorations, closing, staying on
// top, the window-manager's maximise and minimise, the zoom hot keys and the application's
// accessible description (none when empty).
void apply_window_config(GtkWidget* window, WebKitWebView* view, const config::WindowConfig& config,
                         const std::string& description);

}  // namespace tessaloom::shell
