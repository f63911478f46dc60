// The desktop program: the application on the GTK + WebKitGTK shell.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/run_application.h"
#include "shell/desktop/desktop_shell.h"

namespace {

// True when DISPLAY or WAYLAND_DISPLAY holds a non-empty value; a variable set to the empty string
// counts as unset.
bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before any GTK or WebKit setup, so a start without a display ends with exit code 1 and
  // the two-language hint rather than a toolkit failure.
  if (!has_display()) {
    std::fputs(
        "Tessaloom 需要图形显示环境才能运行：未设置 DISPLAY 或 WAYLAND_DISPLAY。\n"
        "没有显示器时，可以在虚拟显示 Xvfb 中运行，例如：xvfb-run -a ./build/tessaloom\n"
        "Tessaloom needs a graphical display: neither DISPLAY nor WAYLAND_DISPLAY is set.\n"
        "To run without a screen, start it under Xvfb, e.g.: xvfb-run -a ./build/tessaloom\n",
        stderr);
    return 1;
  }
  // --endpoints FILE points the program at other servers (tests use fake ones on loopback).
  static tessaloom::Endpoints endpoints = tessaloom::production_endpoints();
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    // A trailing "--endpoints" with no file after it falls to the else branch and is reported as
    // an unknown argument, exit code 2.
    if (flag == "--endpoints" && i + 1 < argc) {
      auto parsed = tessaloom::endpoints_from_file(argv[++i]);
      if (!parsed) {
        std::fprintf(stderr, "tessaloom: %s\n", parsed.error().c_str());
        return 2;
      }
      endpoints = *parsed;
    } else {
      std::fprintf(stderr, "tessaloom: 未知参数 %s\n用法：tessaloom [--endpoints FILE]\n", flag.c_str());
      return 2;
    }
  }
  // The shell and run_application get the same endpoints: the production defaults, or those read
  // from the file.
  tessaloom::shell::DesktopShell shell(endpoints);
  return tessaloom::run_application(shell, endpoints);
}
