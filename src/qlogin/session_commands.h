#pragma once
// The login status for the page, the main window's QQ cookies dropped at sign-out, and the
// session's cookies copied into the main window's web view.

#include "lib/endpoints.h"
#include "lib/result.h"
#include "qlogin/login_state.h"
#include "shell/shell.h"

namespace tessaloom {

LoginStatus get_login_status(QLoginState& state);
// Deletes every cookie of the QQ service domain from the main window's web view (a step of
// signing out, so that the next sign-in starts clean).
void delete_main_window_qq_cookies(shell::Shell& shell, const Endpoints& endpoints);
// Holds the session while it writes the session's cookies into the main window's web view.
Status sync_cookies_to_webview(QLoginState& login, shell::Shell& shell);

}  // namespace tessaloom
