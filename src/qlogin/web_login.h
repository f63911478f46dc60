#pragma once
// Signing in on Qzone's own web login page, shown in a window of its own.

#include "app/app.h"
#include "qlogin/login_state.h"

namespace tessaloom {

inline constexpr const char* kWebLoginWindow = "qq-web-login";

Result<LoginStatus> open_web_login(App& app);
Result<LoginStatus> check_web_login(App& app);

}  // namespace tessaloom
