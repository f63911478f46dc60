#pragma once
// The text of a GLib error, for the desktop shell's messages.

#include <string>

#include <glib.h>

namespace tessaloom::shell {

// The error's message ("未知错误" when there is none); frees the error.
inline std::string take_error_text(GError* error) {
  std::string text = error && error->message ? error->message : "未知错误";
  if (error) g_error_free(error);
  return text;
}

}  // namespace tessaloom::shell
