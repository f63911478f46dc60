/*
 * Checks the login helpers by calling them directly with fixed inputs, so every expectation is a
 * pinned number or string. The tests cover the hashes and uin normalising, choosing a mobile user
 * agent from a uin or from the clock and a shared counter, and building cookie headers and the
 * auth record from a session. They also cover the order of credential checks, merging Set-Cookie
 * headers, reading the login callback text, choosing the check_sig address, and random texts
 * seeded by the clock.
 */
#include <gtest/gtest.h>

#include "lib/http.h"
#include "qlogin/cookies.h"
#include "qlogin/login_state.h"
#include "qlogin/qr_login.h"

namespace tessaloom {
namespace {

TEST(LoginHelpers, GtkUinAndUserAgent) {
  EXPECT_EQ(compute_g_tk(""), 5381u);
  // The expected value follows h = h * 33 + character, starting from 5381: 'a' gives 177670, 'b'
  // gives 5863208 and 'c' gives 193485963.
  EXPECT_EQ(compute_g_tk("abc"), 193485963u);
  // A CJK character counts once, by its code point: (5381*33 + 0x4E2D) & 0x7FFFFFFF.
  EXPECT_EQ(compute_g_tk("中"), (5381u * 33u + 0x4E2Du) & 0x7FFFFFFFu);
  // Even a thousand-character input must come out below 2^31, as the 0x7FFFFFFF mask in the
  // expectation for 中 requires.
  EXPECT_LT(compute_g_tk(std::string(1000, 'z')), 1u << 31);

  // The pairs pin the normalising: a leading run of 'o' is dropped, then leading zeros are
  // dropped. An 'o' that is not at the start stays, as "12o3" and "0o5" show, and an input of only
  // 'o' and zeros becomes empty.
  const std::pair<const char*, const char*> uins[] = {
      {"o0012345", "12345"}, {"ooo", ""}, {"12o3", "12o3"}, {"0o5", "o5"}, {"o000", ""}};
  for (const auto& [raw, normal] : uins) EXPECT_EQ(normalize_uin(raw), normal) << raw;

  EXPECT_EQ(user_agent_for_uin(""), MOBILE_USER_AGENTS[0]);
  EXPECT_EQ(user_agent_for_uin("12345"), MOBILE_USER_AGENTS[3]);
  // The expected values follow h = h * 33 + byte, starting from 0: 'a' gives 97, then 97 * 33 + 98
  // = 3299, and the empty string stays at 0.
  EXPECT_EQ(qr_token_hash("ab"), 3299u);
  EXPECT_EQ(qr_token_hash(""), 0u);
}

TEST(LoginHelpers, RandomUserAgentAvoidsThePreviousOne) {
  // The counter value decides together with the clock; find what the formula picks and avoid it.
  for (std::uint64_t ms : {0ull, 1ull, 1765500000123ull}) {
    // user_agent_pick_counter is shared state that is read before each pick; the first call below
    // advances it by one, which is why the second expectation uses n + 1.
    const std::uint64_t n = user_agent_pick_counter.load();
    const std::size_t formula = static_cast<std::size_t>((ms ^ (n * 0x9E3779B1ull)) % 6);
    const std::string avoid(MOBILE_USER_AGENTS[formula]);
    // When the formula lands on the agent to avoid, the next entry round the list of six is taken
    // instead.
    EXPECT_EQ(pick_random_user_agent(avoid, ms), MOBILE_USER_AGENTS[(formula + 1) % 6]);
    const std::size_t next = static_cast<std::size_t>((ms ^ ((n + 1) * 0x9E3779B1ull)) % 6);
    // With nothing to avoid, the formula's own pick comes back unchanged.
    EXPECT_EQ(pick_random_user_agent(std::nullopt, ms), MOBILE_USER_AGENTS[next]);
  }
}

TEST(LoginHelpers, CookieHeaderAndAuth) {
  EXPECT_EQ(cookie_header_from({}), "");
  EXPECT_EQ(cookie_header_from({{"a", "1"}}), "a=1");
  // Pairs are joined as they are, with "; " between them, and the leading space in " 2" is kept.
  EXPECT_EQ(cookie_header_from({{"a", "1"}, {"b", " 2"}}), "a=1; b= 2");

  LoginSession session;
  session.uin = "10001";
  // A session that has a uin but no g_tk yields no auth at all.
  EXPECT_FALSE(login_auth_from_session(session).has_value()) << "no g_tk";
  session.g_tk = 42;
  session.user_agent = "UA";
  // Only uin and p_skey come through to the auth, and the name match is case-sensitive, so
  // "P_SKEY" is dropped.
  session.cookies = {{"uin", "o10001"}, {"skey", ""}, {"p_skey", "k"}, {"RK", "x"}, {"P_SKEY", "no"}};
  auto auth = login_auth_from_session(session);
  ASSERT_TRUE(auth);
  EXPECT_EQ(auth->cookies, (CookieMap{{"uin", "o10001"}, {"p_skey", "k"}}));
  // In the serialized form the cookies appear with p_skey before uin, and "uin" is the session
  // field "10001", not the cookie value "o10001".
  EXPECT_EQ(
      serialize_login_status({"success", "已登录", auth}),
      R"({"status":"success","message":"已登录","auth":{"uin":"10001","gTk":42,"cookies":{"p_skey":"k","uin":"o10001"},"userAgent":"UA"}})");
  EXPECT_EQ(serialize_login_status({"loggedOut", "尚未登录", std::nullopt}),
            R"({"status":"loggedOut","message":"尚未登录","auth":null})");
}

TEST(LoginHelpers, CredentialChecksInOrder) {
  auto state = std::move(new_login_state(production_endpoints())).value();
  auto expect_error = [&](const char* text) {
    auto credentials = qzone_credentials(*state);
    ASSERT_FALSE(credentials.ok());
    EXPECT_EQ(credentials.error(), text);
  };
  // The state starts with no session. Each later step supplies what the previous error asked for,
  // so the expectations pin the order of checks: session, g_tk, p_skey, uin.
  expect_error("尚未登录 QQ 空间");
  state->session = LoginSession{};
  state->session->cookies["p_skey"] = "k";
  expect_error("登录会话缺少 g_tk");
  state->session->g_tk = 7;
  // A p_skey made only of spaces and an ideographic space counts as missing, just like having no
  // p_skey at all.
  state->session->cookies["p_skey"] = " \u3000 ";
  expect_error("登录会话缺少有效的 p_skey");
  state->session->cookies.erase("p_skey");
  expect_error("登录会话缺少有效的 p_skey");
  state->session->cookies["p_skey"] = "k";
  expect_error("登录会话缺少 uin");
  // Setting uin at all, even to an empty string, passes the last check, so only an absent uin
  // fails.
  state->session->uin = "";
  state->session->user_agent = "UA";
  auto credentials = qzone_credentials(*state);
  ASSERT_TRUE(credentials.ok()) << "an empty uin passes";
  // The cookie header holds just the cookies left in the session, which here is only p_skey.
  EXPECT_EQ(credentials->cookie_header, "p_skey=k");
  EXPECT_EQ(credentials->g_tk, 7u);
}

TEST(LoginHelpers, MergeResponseCookies) {
  HttpResponse answer;
  // The headers cover expiry attributes, a lower-case header name, blank and padded values, pairs
  // without '=' or without a name, a value that is not UTF-8, a value holding '=', and an
  // unrelated header.
  answer.headers = {{"Set-Cookie", "a=1; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT"},
                    {"set-cookie", "b= \u3000 ; Domain=x"},
                    {"Set-Cookie", "keep=  spaced value  "},
                    {"Set-Cookie", "noequals"},
                    {"Set-Cookie", "=nameless"},
                    {"Set-Cookie", "bad=\xff"},
                    {"Set-Cookie", "a=2=3"},
                    {"X-Other", "c=1"}};
  CookieMap cookies{{"b", "old"}};
  merge_response_cookies(answer, cookies);
  // The result shows the rules. Attributes after ';' are dropped, and values are trimmed,
  // including the ideographic space. A blank value leaves the old "b" in place. Nameless pairs,
  // pairs without '=' and invalid UTF-8 are ignored. The value runs from the first '=', a later
  // "a" overwrites an earlier one, and X-Other is not read.
  EXPECT_EQ(cookies, (CookieMap{{"a", "2=3"}, {"b", "old"}, {"keep", "spaced value"}}));
}

TEST(LoginHelpers, AnswerReaders) {
  const std::string confirmed =
      "ptuiCB('0','0','https://ptlogin.qq.example/check_sig?uin=o01&ptsigx=S','0','登录成功！', 'nick')";
  EXPECT_EQ(callback_redirect_url(confirmed), "https://ptlogin.qq.example/check_sig?uin=o01&ptsigx=S");
  // Only a first argument of '0' gives a redirect, and a callback with fewer than three arguments
  // gives none.
  EXPECT_EQ(callback_redirect_url("ptuiCB('1','0','x')"), std::nullopt);
  EXPECT_EQ(callback_redirect_url("ptuiCB('0','0')"), std::nullopt);
  EXPECT_EQ(param_from_text(confirmed, "uin"), "o01");
  EXPECT_EQ(param_from_text(confirmed, "ptsigx"), "S");
  EXPECT_EQ(param_from_text("'uin=5'", "uin"), "5");
  // The name must start at a boundary: it is found right after a quote, but not inside "xuin".
  EXPECT_EQ(param_from_text("xuin=5", "uin"), std::nullopt);

  Endpoints endpoints = production_endpoints();
  endpoints.qzone_sig_check = "https://ptlogin.qq.example";
  endpoints.qzone_h5 = "https://h5.qq.example";
  endpoints.qq_service_domain = "qq.example";
  // A redirect over https to the configured sign-check host is used as it is.
  EXPECT_EQ(check_sig_url(callback_redirect_url(confirmed), confirmed, endpoints),
            "https://ptlogin.qq.example/check_sig?uin=o01&ptsigx=S");
  const std::string built =
      "https://ptlogin.qq.example/check_sig?pttype=1&uin=o01&service=ptqrlogin&nodirect=0&ptsigx=S"
      "&s_url=https://h5.qq.example/mqzone/index&f_url=&ptlang=2052&ptredirect=100&aid=549000929&daid=5";
  // A redirect off QQ's domain, or to another scheme, never receives the cookies.
  for (const char* foreign : {"https://evil.example/steal?uin=o01&ptsigx=S", "http://ptlogin.qq.example/x",
                              "https://qq.example.evil.example/", "not an address"})
    EXPECT_EQ(check_sig_url(std::string(foreign), confirmed, endpoints), built) << foreign;
  // With no redirect and no parameters in the text, the built address carries an empty uin and
  // ptsigx.
  EXPECT_EQ(check_sig_url(std::nullopt, "nothing", endpoints),
            "https://ptlogin.qq.example/check_sig?pttype=1&uin=&service=ptqrlogin&nodirect=0&ptsigx="
            "&s_url=https://h5.qq.example/mqzone/index&f_url=&ptlang=2052&ptredirect=100&aid=549000929&daid=5");
}

TEST(LoginHelpers, RandomTextsAreDeterministicPerMillisecond) {
  // A manual clock fixed at one millisecond makes the random texts repeatable within this test.
  ManualClock clock(std::chrono::system_clock::time_point(std::chrono::milliseconds(1765500000123)));
  const std::string long_hex = random_hex_text(64, clock);
  EXPECT_EQ(long_hex.size(), 64u);
  EXPECT_EQ(long_hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  // A shorter text drawn in the same millisecond is a prefix of the longer one, so each clock
  // value yields one stream.
  EXPECT_EQ(random_hex_text(10, clock), long_hex.substr(0, 10));
  EXPECT_EQ(random_hex_text(0, clock), "");
  const std::string alnum = random_alnum_text(40, clock);
  EXPECT_EQ(alnum.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
            std::string::npos);
  // A clock set before the epoch reports 0 rather than a wrapped unsigned value.
  EXPECT_EQ(unix_millis_now(ManualClock(std::chrono::system_clock::time_point(std::chrono::seconds(-5)))), 0u);
}

}  // namespace
}  // namespace tessaloom
