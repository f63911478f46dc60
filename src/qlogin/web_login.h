#pragma once
// Signing in on Qzone's own web login page, shown in a window of its own.

#include "lib/endpoints.h"
#include "qlogin/login_state.h"
#include "shell/shell.h"

namespace tessaloom {

inline constexpr const char* kWebLoginWindow = "qq-web-login";

// Opens the login window on the web login site, or brings an open one to the front.
Result<LoginStatus> open_web_login(shell::Shell& shell, const Endpoints& endpoints);
// Reads the window's cookies; once they carry a sign-in, closes the window and stores the
// session in `login`.
Result<LoginStatus> check_web_login(shell::Shell& shell, QLoginState& login);

}  // namespace tessaloom
