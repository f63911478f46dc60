/*
 * Adapt the page's sign-in commands to the qlogin steps. Each ignores its arguments and passes the
 * App's login, clock or shell state to one step. A failure is answered as its error; a value is
 * serialized to the page's JSON text.
 */
#include "app/qlogin_commands.h"

#include "qlogin/qr_login.h"
#include "qlogin/session_commands.h"
#include "qlogin/web_login.h"
#include "qzone/password_window.h"

namespace tessaloom {
namespace {

// Shared by the poll, open-web and check-web commands, which all end in a LoginStatus or a
// failure.
CommandResult login_status_answer(const Result<LoginStatus>& status) {
  if (!status) return status.failure();
  return serialize_login_status(*status);
}

}  // namespace

// get_login_status has no failure case here, so this command always answers a status.
CommandResult get_login_status_command(App& app, const nlohmann::json&) {
  return serialize_login_status(get_login_status(app.login));
}

CommandResult start_qr_login_command(App& app, const nlohmann::json&) {
  auto started = start_qr_login(app.login, app.clock);
  if (!started) return started.failure();
  return serialize_qr_login_start(*started);
}

CommandResult poll_qr_login_command(App& app, const nlohmann::json&) {
  return login_status_answer(poll_qr_login(app.login, app.clock));
}

CommandResult open_web_login_command(App& app, const nlohmann::json&) {
  return login_status_answer(open_web_login(app.shell, app.login.endpoints));
}

CommandResult check_web_login_command(App& app, const nlohmann::json&) {
  return login_status_answer(check_web_login(app.shell, app.login));
}

// Always answers null: the results of the three clearing steps are not looked at.
CommandResult logout_qzone_command(App& app, const nlohmann::json&) {
  clear_login_session(app.login);
  forget_pwd2sig(app.recycle);
  delete_main_window_qq_cookies(app.shell, app.login.endpoints);
  return std::string("null");
}

CommandResult sync_cookies_to_webview_command(App& app, const nlohmann::json&) {
  if (auto synced = sync_cookies_to_webview(app.login, app.shell); !synced) return synced.failure();
  return std::string("null");
}

}  // namespace tessaloom
