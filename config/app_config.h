#pragma once
// The fixed application configuration: identity, the one window, the asset scope and the
// page's permissions. Built once at start-up and read-only afterwards.

#include <string>
#include <vector>

#include "shell/embedded_assets.h"

namespace tessaloom::config {

struct WindowConfig {
  std::string label;
  std::string page;  // a path of the embedded front end
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool center = true;
  bool resizable = true;
  bool maximizable = true;  // offered by the window manager (X11 hints)
  bool minimizable = true;  // likewise
  bool closable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool devtools = true;
  bool zoom_hotkeys_enabled = false;  // Ctrl with "+", "-" and "0" zoom the web view
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;  // the main window's accessible description
  std::vector<WindowConfig> windows;
  // The asset protocol's scope, which the shells serve exactly (shell/asset_scope.h).
  std::vector<std::string> asset_scope;  // "$APPCACHE/**/*", "$APPDATA/images/**/*"
  shell::EmbeddedFrontend frontend;
};

// Builds the context around the embedded front end. Has no error result.
AppContext build_generated_context(const shell::EmbeddedFrontend& frontend);

}  // namespace tessaloom::config
