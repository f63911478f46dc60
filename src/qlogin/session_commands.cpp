/*
 * Serves the page's login status, clears the main window's QQ cookies, and copies the session's
 * cookies into the main window's web view. Both the status and the sync read state.session under
 * session_mutex. A missing main window is not an error: the sync returns success and the deletion
 * does nothing.
 */
#include "qlogin/session_commands.h"

#include <algorithm>

#include "lib/url.h"
#include "lib/utf8.h"

namespace tessaloom {
namespace {

// A name or value that a Cookie header could not carry as it is.
bool cookie_text_ok(std::string_view text, bool is_name) {
  return std::none_of(text.begin(), text.end(), [&](unsigned char c) {
    // Control characters, DEL and ';' are refused in both names and values; names also refuse '=',
    // space and ','. A value such as "a;b" is therefore skipped, not escaped.
    return c < 0x20 || c == 0x7F || c == ';' || (is_name && (c == '=' || c == ' ' || c == ','));
  });
}

}  // namespace

LoginStatus get_login_status(QLoginState& state) {
  std::optional<LoginAuth> auth;
  {
    std::lock_guard lock(state.session_mutex);
    // The auth is copied out under the lock, so the status is built after the session is released.
    if (state.session) auth = login_auth_from_session(*state.session);
  }
  if (auth) return {"success", "已登录", std::move(auth)};
  return {"loggedOut", "尚未登录", std::nullopt};
}

void delete_main_window_qq_cookies(shell::Shell& shell, const Endpoints& endpoints) {
  if (!shell.has_window("main")) return;
  auto cookies = shell.all_cookies("main");
  if (!cookies) return;
  for (const auto& cookie : *cookies)
    if (host_in_domain(cookie.domain, endpoints.qq_service_domain)) (void)shell.delete_cookie("main", cookie);
}

Status sync_cookies_to_webview(QLoginState& login, shell::Shell& shell) {
  std::lock_guard lock(login.session_mutex);
  if (!login.session) return fail("尚未登录，无法同步 Cookie");
  if (!shell.has_window("main")) return ok_status();
  for (const auto& [name, value] : login.session->cookies) {
    // Whitespace-only values are skipped, and so is any pair that fails the checks; a failed
    // set_cookie is ignored too.
    if (trim_white_space(value).empty()) continue;
    if (name.empty() || !cookie_text_ok(name, true) || !cookie_text_ok(value, false)) continue;
    shell::Cookie cookie;
    cookie.name = name;
    cookie.value = value;
    // The leading dot covers every subdomain, and secure limits the cookie to https requests.
    cookie.domain = "." + login.endpoints.qq_service_domain;
    cookie.secure = true;
    (void)shell.set_cookie("main", cookie);
  }
  return ok_status();
}

}  // namespace tessaloom
