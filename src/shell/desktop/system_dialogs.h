#pragma once
// The desktop's platform steps for the page's facilities: the system's save dialog and its URI
// launcher (never a shell command). Main thread only.

#include <string>

#include <gtk/gtk.h>

#include "lib/result.h"
#include "shell/page_facilities.h"

namespace tessaloom::shell {

// Shows a modal save dialog over `parent` (may be null); `done` is called once, on the main
// thread, with the chosen path or none when the user cancelled.
void show_save_dialog(GtkWindow* parent, const SaveDialogRequest& request, SaveDialogDone done);

// Hands the address to the system's default handler.
Status launch_with_system(const std::string& uri);

// The same for a web link a page wanted in a new window; a failure is only logged.
void open_in_system_browser(const std::string& uri);

}  // namespace tessaloom::shell
