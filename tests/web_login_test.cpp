/*
 * Tests the web login commands against a fake shell and a FakeQzoneServer. A test opens the login
 * window, plants cookies in its store with set_cookies, and then calls check_web_login. Depending
 * on those cookies, the call reports waiting or cancelled, or it builds a session and closes the
 * window. Later tests cover the status command, copying the session's cookies into the main web
 * view, and signing out.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include "qlogin/login_state.h"
#include "support/fake_qzone_server.h"
#include "support/test_app.h"

namespace tessaloom {
namespace {

using nlohmann::json;
using shell::Cookie;
using testing::FakeQzoneServer;
using testing::TestApp;

// The login page's host is i.localhost; cookies set for another host are only in the
// all-cookies list of the window.
Cookie at(const char* host, const char* name, const char* value) { return Cookie{name, value, host, "/"}; }

// server is declared before t because t is built from server.endpoints(); members are constructed
// in declaration order.
struct WebLoginTest : ::testing::Test {
  FakeQzoneServer server;
  TestApp t{server.endpoints()};

  // Records a failure on a missing or failed answer but still returns null JSON, so the test can
  // go on.
  json call_json(const char* command) {
    auto answer = t.call(command);
    EXPECT_TRUE(answer && answer->ok) << (answer ? answer->body : "no answer");
    return answer && answer->ok ? json::parse(answer->body) : json();
  }
  // A failed ASSERT here returns only from this helper, not from the test.
  void set_cookies(std::initializer_list<Cookie> cookies) {
    for (const auto& c : cookies) ASSERT_TRUE(t.shell.set_cookie("qq-web-login", c).ok());
  }
};

TEST_F(WebLoginTest, OpenCreatesOneWindowAndThenFocusesIt) {
  auto opened = call_json("open_web_login");
  EXPECT_EQ(opened,
            (json{{"status", "webLoginOpened"}, {"message", "请在打开的窗口中完成 QQ 登录"}, {"auth", nullptr}}));
  auto window = t.shell.window("qq-web-login");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->title, "QQ 账号登录");
  EXPECT_EQ(window->url, server.endpoints().qzone_web_login + "/");
  EXPECT_EQ(window->spec.width, 800);
  EXPECT_EQ(window->spec.height, 720);
  // Moving focus to the main window first shows that the second call focuses the login window
  // again.
  ASSERT_TRUE(t.shell.focus_window("main").ok());

  auto again = call_json("open_web_login");
  EXPECT_EQ(again["message"], "登录窗口已打开，请在窗口中完成 QQ 登录");
  EXPECT_TRUE(t.shell.window("qq-web-login")->focused);
  // Still only the main and login windows, so no second login window was made.
  EXPECT_EQ(t.shell.window_labels().size(), 2u);
}

// No login window is open here, so the check answers cancelled and the stored session is
// untouched.
TEST_F(WebLoginTest, ClosedWindowIsCancelledAndKeepsTheSession) {
  LoginSession kept;
  kept.uin = "777";
  kept.g_tk = 1;
  t.login->session = kept;
  EXPECT_EQ(call_json("check_web_login"),
            (json{{"status", "webLoginCancelled"}, {"message", "登录窗口已关闭"}, {"auth", nullptr}}));
  EXPECT_EQ(t.login->session->uin, "777");
}

TEST_F(WebLoginTest, WaitsUntilPskeyIsSet) {
  call_json("open_web_login");
  // An empty p_skey counts as not set.
  set_cookies({at("i.localhost", "uin", "o1"), at("i.localhost", "p_skey", "")});
  EXPECT_EQ(call_json("check_web_login"),
            (json{{"status", "webLoginWaiting"}, {"message", "等待登录完成…"}, {"auth", nullptr}}));
  EXPECT_FALSE(t.login->session.has_value());
}

TEST_F(WebLoginTest, SignsInWithPskeyFromTheWholeStore) {
  // The Set-Cookie on the h5 host's index page later appears in the session, so signing in
  // requests that page.
  server.route("GET", "h5", "/mqzone/index",
               [](const httplib::Request&, httplib::Response& res) { res.set_header("Set-Cookie", "h5_cookie=yes"); });
  call_json("open_web_login");
  set_cookies({at("i.localhost", "uin", "o0012345"), at("user.localhost", "p_skey", "PSKEY"),
               at("user.localhost", "uin", "o999")});
  auto answer = call_json("check_web_login");
  EXPECT_EQ(answer["status"], "success");
  EXPECT_EQ(answer["message"], "登录成功");
  EXPECT_EQ(answer["auth"]["uin"], "12345");
  EXPECT_EQ(answer["auth"]["gTk"], compute_g_tk("PSKEY"));
  EXPECT_EQ(answer["auth"]["userAgent"], user_agent_for_uin("o0012345")) << "picked from the raw cookie";
  EXPECT_EQ(answer["auth"]["cookies"]["uin"], "o0012345") << "the root page's cookie wins";
  EXPECT_FALSE(t.shell.has_window("qq-web-login")) << "the window closes after success";
  ASSERT_TRUE(t.login->session);
  EXPECT_EQ(t.login->session->cookies.at("h5_cookie"), "yes");
  EXPECT_EQ(t.login->session->login_sig, "");
  EXPECT_EQ(t.login->session->ptqrtoken, 0u);
  // The window closed on success, so a further check answers cancelled.
  EXPECT_EQ(call_json("check_web_login")["status"], "webLoginCancelled");
}

TEST_F(WebLoginTest, UinCookieRules) {
  call_json("open_web_login");
  // An empty uin fails even though p_uin is set; the error lists the available cookie names, and
  // the window stays open.
  set_cookies({at("i.localhost", "p_skey", "K"), at("i.localhost", "uin", ""), at("i.localhost", "p_uin", "o5")});
  auto failed = t.call("check_web_login");
  ASSERT_FALSE(failed->ok);
  EXPECT_EQ(failed->body, "登录 Cookie 不完整：缺少 uin（当前可用 Cookie：p_skey, p_uin, uin）");
  EXPECT_TRUE(t.shell.has_window("qq-web-login"));

  // Once the empty uin is deleted, p_uin o5 supplies uin 5.
  ASSERT_TRUE(t.shell.delete_cookie("qq-web-login", at("i.localhost", "uin", "")).ok());
  auto answer = call_json("check_web_login");
  EXPECT_EQ(answer["auth"]["uin"], "5") << "p_uin stands in for a missing uin";
}

TEST_F(WebLoginTest, StatusLogoutAndCookieSync) {
  EXPECT_EQ(call_json("get_login_status"), (json{{"status", "loggedOut"}, {"message", "尚未登录"}, {"auth", nullptr}}));
  auto refused = t.call("sync_cookies_to_webview");
  ASSERT_FALSE(refused->ok);
  EXPECT_EQ(refused->body, "尚未登录，无法同步 Cookie");

  LoginSession session;
  session.uin = "12345";
  session.g_tk = 9;
  session.user_agent = "UA";
  // The blank value made only of spaces is left out of the sync.
  session.cookies = {{"p_skey", "K"}, {"blank", "  "}, {"skey", "S"}};
  t.login->session = session;
  EXPECT_EQ(call_json("get_login_status")["message"], "已登录");
  EXPECT_TRUE(call_json("sync_cookies_to_webview").is_null());
  auto synced = t.shell.all_cookies("main");
  ASSERT_TRUE(synced.ok());
  ASSERT_EQ(synced->size(), 2u) << "a blank cookie is not synced";
  for (const auto& c : *synced) {
    EXPECT_EQ(c.domain, ".localhost");
    EXPECT_EQ(c.path, "/");
    EXPECT_TRUE(c.secure);
  }

  // Signing out forgets the session, the QQ cookies of the web view and a captured signature.
  ASSERT_TRUE(t.shell.set_cookie("main", Cookie{"theme", "dark", "example.org", "/"}).ok());
  t.recycle.shared->pwd2sig = "SIG";
  EXPECT_TRUE(call_json("logout_qzone").is_null());
  EXPECT_EQ(call_json("get_login_status")["status"], "loggedOut");
  EXPECT_FALSE(t.recycle.shared->pwd2sig.has_value());
  auto left = t.shell.all_cookies("main");
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(left->front().name, "theme");
}

}  // namespace
}  // namespace tessaloom
