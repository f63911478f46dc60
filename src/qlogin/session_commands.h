#pragma once
// The login status for the page, signing out, and copying the session's cookies into the
// main window's web view.

#include "app/app.h"
#include "qlogin/login_state.h"

namespace tessaloom {

LoginStatus get_login_status(QLoginState& state);
// Drops the session, the QQ cookies of the web-view store and a captured password signature,
// so that the next sign-in starts clean.
void logout_qzone(App& app);
Status sync_cookies_to_webview(App& app);

}  // namespace tessaloom
