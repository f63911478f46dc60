#pragma once
// The sign-in commands as the page calls them: each takes the page's arguments, calls the
// sign-in step with the states it uses, and answers the page's JSON text or an error text.

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "lib/command_result.h"

namespace tessaloom {

CommandResult get_login_status_command(App& app, const nlohmann::json& args);
CommandResult start_qr_login_command(App& app, const nlohmann::json& args);
CommandResult poll_qr_login_command(App& app, const nlohmann::json& args);
CommandResult open_web_login_command(App& app, const nlohmann::json& args);
CommandResult check_web_login_command(App& app, const nlohmann::json& args);
// Drops the session, a captured password signature and the main window's QQ cookies, in this
// order.
CommandResult logout_qzone_command(App& app, const nlohmann::json& args);
CommandResult sync_cookies_to_webview_command(App& app, const nlohmann::json& args);

}  // namespace tessaloom
