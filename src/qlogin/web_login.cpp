/*
 * Runs sign-in through Qzone's web login page in its own window. open_web_login creates the window
 * or focuses an open one. check_web_login is meant to be called repeatedly: it reports cancelled
 * when the window is gone, and waiting until the window's cookies hold a non-empty p_skey. It then
 * builds a LoginSession from the cookies, closes the window and swaps the session into QLoginState
 * under its mutex.
 */
#include "qlogin/web_login.h"

#include "lib/task_runner.h"
#include "qlogin/qr_login.h"

namespace tessaloom {
namespace {

struct WindowCookies {
  // Cookies the web view would send to the login site's root; their values take priority.
  std::vector<shell::Cookie> for_root;
  // Every cookie of the window, used only to fill names the root set lacks.
  std::vector<shell::Cookie> all;
};

}  // namespace

Result<LoginStatus> open_web_login(shell::Shell& shell, const Endpoints& endpoints) {
  if (shell.has_window(kWebLoginWindow)) {
    (void)shell.focus_window(kWebLoginWindow);
    return LoginStatus{"webLoginOpened", "登录窗口已打开，请在窗口中完成 QQ 登录", std::nullopt};
  }
  shell::WindowSpec spec;
  spec.label = kWebLoginWindow;
  spec.url = endpoints.qzone_web_login + "/";
  spec.title = "QQ 账号登录";
  spec.width = 800;
  spec.height = 720;
  spec.center = true;
  if (auto created = shell.create_window(spec); !created) return fail("创建登录窗口失败: " + created.error());
  return LoginStatus{"webLoginOpened", "请在打开的窗口中完成 QQ 登录", std::nullopt};
}

Result<LoginStatus> check_web_login(shell::Shell& shell, QLoginState& login) {
  if (!shell.has_window(kWebLoginWindow)) return LoginStatus{"webLoginCancelled", "登录窗口已关闭", std::nullopt};

  // The command runs as its own task, so the two reads (which wait for the main thread) run
  // right here; reads that end abnormally are answered as a blocking job that did.
  const std::string root = login.endpoints.qzone_web_login + "/";
  WindowCookies read;
  try {
    if (auto a = shell.cookies_for_url(kWebLoginWindow, root)) read.for_root = std::move(a).value();
    if (auto b = shell.all_cookies(kWebLoginWindow)) read.all = std::move(b).value();
  } catch (...) {
    return fail("读取 Cookie 线程异常: " + blocking_job_failure_text(std::current_exception()));
  }

  CookieMap cookies;
  for (const auto& c : read.for_root) cookies[c.name] = c.value;
  const auto has_p_skey = [&] {
    auto found = cookies.find("p_skey");
    return found != cookies.end() && !found->second.empty();
  };
  if (!has_p_skey())
    for (const auto& c : read.all) cookies.try_emplace(c.name, c.value);
  if (!has_p_skey()) return LoginStatus{"webLoginWaiting", "等待登录完成…", std::nullopt};

  std::optional<std::string> raw_uin;
  // uin wins over p_uin even when it is empty: uin="" with p_uin="o123" fails below rather than
  // using p_uin.
  if (auto uin = cookies.find("uin"); uin != cookies.end()) raw_uin = uin->second;
  else if (auto p_uin = cookies.find("p_uin"); p_uin != cookies.end()) raw_uin = p_uin->second;
  if (!raw_uin || raw_uin->empty()) {
    std::string names;
    for (const auto& [name, _] : cookies) names += (names.empty() ? "" : ", ") + name;
    return fail("登录 Cookie 不完整：缺少 uin（当前可用 Cookie：" + names + "）");
  }

  LoginSession session;
  // The key is known to be present and non-empty here, so operator[] inserts nothing.
  session.g_tk = compute_g_tk(cookies["p_skey"]);
  session.user_agent = user_agent_for_uin(*raw_uin);
  session.uin = normalize_uin(*raw_uin);
  // The H5 visit merges into the map before it moves into the session, so its cookies end up in
  // the stored session.
  visit_h5_index(login, cookies, session.user_agent, *session.uin);
  session.cookies = std::move(cookies);
  auto auth = login_auth_from_session(session);

  if (shell.has_window(kWebLoginWindow)) (void)shell.close_window(kWebLoginWindow);
  {
    // The old session is swapped into `replaced`, which is destroyed after the lock guard, outside
    // the critical section.
    std::optional<LoginSession> replaced = std::move(session);
    std::lock_guard lock(login.session_mutex);
    login.session.swap(replaced);
  }
  return LoginStatus{"success", "登录成功", std::move(auth)};
}

}  // namespace tessaloom
