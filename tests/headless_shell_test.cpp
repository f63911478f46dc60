#include <gtest/gtest.h>

#include "support/test_app.h"

namespace tessaloom::shell {
namespace {

TEST(CookieMatching, DomainPathAndSecureRules) {
  struct Case {
    Cookie cookie;
    const char* url;
    bool expected;
  };
  const Case cases[] = {
      {{"a", "1", ".qq.example", "/"}, "https://user.qq.example/x", true},
      {{"a", "1", "qq.example", "/"}, "https://qq.example/", true},
      {{"a", "1", "qq.example", "/"}, "https://evilqq.example/", false},
      {{"a", "1", "user.qq.example", "/"}, "https://qq.example/", false},
      {{"a", "1", "qq.example", "/cgi"}, "https://qq.example/cgi-bin", false},
      {{"a", "1", "qq.example", "/cgi"}, "https://qq.example/cgi/x?y=1", true},
      {{"a", "1", "qq.example", "/", true}, "http://qq.example/", false},
      {{"a", "1", "QQ.Example", "/"}, "https://user.qq.example:8443/", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cookie_matches_url(c.cookie, c.url), c.expected) << c.cookie.domain << " " << c.url;
}

TEST(HeadlessShell, WindowsCookiesAndObservedRequests) {
  testing::TestApp t;
  auto& shell = t.shell;
  ASSERT_TRUE(shell.create_window({"qq-web-login", "https://login.example/", "QQ 账号登录", 800, 600, true, "init()"}).ok());
  EXPECT_FALSE(shell.create_window({"qq-web-login", "x", "y", 1, 1, true, ""}).ok());
  EXPECT_EQ(*shell.window_title("qq-web-login"), "QQ 账号登录");
  ASSERT_TRUE(shell.script_window("qq-web-login", "已登录", "https://done.example/").ok());
  EXPECT_EQ(*shell.window_url("qq-web-login"), "https://done.example/");

  std::vector<std::string> seen;
  ASSERT_TRUE(shell.observe_requests("qq-web-login", {"https://photo.example/"},
                                     [&](const ObservedRequest& r) { seen.push_back(r.url); }).ok());
  ASSERT_TRUE(shell.simulate_request("qq-web-login", {"https://other.example/a", "GET", {}}).ok());
  ASSERT_TRUE(shell.simulate_request("qq-web-login", {"https://photo.example/a?pwd2sig=x", "GET", {}}).ok());
  EXPECT_EQ(seen, std::vector<std::string>{"https://photo.example/a?pwd2sig=x"});

  ASSERT_TRUE(shell.set_cookie("main", {"p_skey", "v1", ".qq.example", "/", true}).ok());
  ASSERT_TRUE(shell.set_cookie("main", {"p_skey", "v2", "qq.example", "/", true}).ok());
  ASSERT_TRUE(shell.set_cookie("main", {"other", "z", "else.example", "/"}).ok());
  auto all = shell.all_cookies("main");
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->size(), 2u) << "a cookie set twice is replaced";
  auto for_url = shell.cookies_for_url("main", "https://user.qq.example/");
  ASSERT_TRUE(for_url.ok());
  ASSERT_EQ(for_url->size(), 1u);
  EXPECT_EQ(for_url->front().value, "v2");
  ASSERT_TRUE(shell.delete_cookie("main", {"p_skey", "", "qq.example", "/"}).ok());
  EXPECT_TRUE(shell.cookies_for_url("main", "https://user.qq.example/")->empty());

  ASSERT_TRUE(shell.close_window("qq-web-login").ok());
  EXPECT_FALSE(shell.has_window("qq-web-login"));
  auto gone = shell.window_title("qq-web-login");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "找不到窗口：qq-web-login");
}

}  // namespace
}  // namespace tessaloom::shell
