/*
 * Tests the commands for the recycle bin's password window: opening it signed in with the
 * session's cookies, capturing a pwd2sig signature from the photo-list requests the window makes,
 * checking for a signature, and closing the window. TestApp supplies the app, a headless shell, a
 * login holder, a test clock and recycle state whose pwd2sig field is guarded by a shared mutex;
 * the fixture's helpers take that mutex on every access. The check command answers a stored
 * non-empty signature first. Only when none is stored does it ask the window: it runs a publish
 * script, waits 80 ms on the clock, then reads the title, the cookies and the address, in that
 * order.
 */
#include <gtest/gtest.h>

#include "app/qzone_commands.h"
#include "qzone/password_window.h"
#include "support/test_app.h"

namespace tessaloom {
namespace {

using nlohmann::json;
using shell::Cookie;
using testing::TestApp;

// Label of the password window, used by every command here; the other test file expects this label
// to be refused as an app-page caller.
constexpr const char* kWindow = "qzone-recycle-auth";
// Photo-list endpoint whose requests carry the signature; tests append their own query or fragment
// to it.
const std::string kRecycleList =
    "https://user.qzone.qq.com/proxy/domain/photo.qzone.qq.com/cgi-bin/common/cgi_plist_recycle_v2";

// The uin 12345 becomes part of the recycle page address the window opens, as checked in the first
// test.
LoginSession signed_in_session(CookieMap cookies = {{"p_skey", "PSKEY"}, {"skey", "SKEY"}}) {
  LoginSession session;
  session.uin = "12345";
  session.g_tk = 7;
  session.user_agent = "UA";
  session.cookies = std::move(cookies);
  return session;
}

struct PasswordWindowTest : ::testing::Test {
  TestApp t;

  // The command bodies are called as the dispatcher's tasks would call them.
  json call_json(CommandBody body) {
    // A command body takes the app and a JSON argument object and returns a result holding JSON
    // text.
    auto answer = body(t.app, json::object());
    EXPECT_TRUE(answer.ok()) << answer.error();
    // The "<failed>" sentinel makes later comparisons fail instead of letting json::parse run on
    // an error.
    return answer.ok() ? json::parse(*answer) : json("<failed>");
  }
  // Reads under the same mutex that guards pwd2sig in the shared recycle state.
  std::optional<std::string> stored() {
    std::lock_guard lock(t.recycle.shared->mutex);
    return t.recycle.shared->pwd2sig;
  }
  void store(std::optional<std::string> value) {
    std::lock_guard lock(t.recycle.shared->mutex);
    t.recycle.shared->pwd2sig = std::move(value);
  }
  // Unwraps with value(), so this helper is only for cases where the check is expected to succeed.
  json check() { return json::parse(check_recycle_password_command(t.app, json::object()).value()); }
};

TEST_F(PasswordWindowTest, OpenBuildsTheWindowSignedInWithTheSession) {
  // "=x" has no name, "1; junk" splits into "a=1" and "junk" (no "="), "v; " leaves an empty
  // piece: only a, b, p_skey and skey become cookies.
  t.login->session = signed_in_session({{"", "x"}, {"a", "1; junk"}, {"b", "v; "}, {"p_skey", "PSKEY"}, {"skey", "S"}});
  store("OLD");

  EXPECT_TRUE(call_json(open_recycle_password_window_command).is_null());
  // Opening clears a stale signature, so an old value never stands for the new window.
  EXPECT_FALSE(stored()) << "a new window starts without a signature";

  auto window = t.shell.window(kWindow);
  ASSERT_TRUE(window);
  // spec.url stays about:blank while window->url shows where the window then navigated, so the
  // capture script is installed before the recycle page loads.
  EXPECT_EQ(window->spec.url, "about:blank");
  EXPECT_EQ(window->title, "验证 QQ 空间独立密码");
  EXPECT_EQ(window->spec.width, 960);
  EXPECT_EQ(window->spec.height, 720);
  EXPECT_TRUE(window->spec.center);
  EXPECT_EQ(window->spec.init_script, kPwd2sigCaptureScript);
  EXPECT_EQ(window->url, "https://user.qzone.qq.com/12345/photo/recycle");
  EXPECT_EQ(window->observers.size(), 1u);

  // Every written cookie is a session cookie for .qq.com at path "/", secure and readable by
  // scripts; each value is cut at its first ';' and trimmed, so "1; junk" gives "1".
  auto cookies = t.shell.all_cookies(kWindow);
  ASSERT_TRUE(cookies.ok());
  std::map<std::string, std::string> written;
  for (const auto& c : *cookies) {
    written[c.name] = c.value;
    EXPECT_EQ(c.domain, ".qq.com") << c.name;
    EXPECT_EQ(c.path, "/") << c.name;
    EXPECT_TRUE(c.secure) << c.name;
    EXPECT_FALSE(c.http_only) << c.name;
    EXPECT_FALSE(c.expires) << c.name;
  }
  EXPECT_EQ(written, (std::map<std::string, std::string>{{"a", "1"}, {"b", "v"}, {"p_skey", "PSKEY"}, {"skey", "S"}}));
}

// A second open only focuses the existing window: there is no navigation, no second request hook,
// the signature is kept, no session is needed, and the window count stays at two.
TEST_F(PasswordWindowTest, OpenWhenTheWindowExistsOnlyFocusesIt) {
  t.login->session = signed_in_session();
  call_json(open_recycle_password_window_command);
  ASSERT_TRUE(t.shell.focus_window("main").ok());
  // Moving the window to another address lets the test see whether a second open navigates it
  // again.
  ASSERT_TRUE(t.shell.script_window(kWindow, "Qzone", "https://user.qzone.qq.com/elsewhere").ok());
  store("KEPT");
  t.login->session.reset();  // no credentials are needed to focus

  EXPECT_TRUE(call_json(open_recycle_password_window_command).is_null());
  auto window = t.shell.window(kWindow);
  EXPECT_TRUE(window->focused);
  EXPECT_EQ(window->url, "https://user.qzone.qq.com/elsewhere");
  EXPECT_EQ(window->observers.size(), 1u) << "no second hook";
  EXPECT_EQ(stored(), "KEPT");
  EXPECT_EQ(t.shell.window_labels().size(), 2u);
}

// Without a session the command fails before clearing anything. With a session but an unusable
// desktop endpoint, the signature is cleared first and the address error follows, with no window
// created.
TEST_F(PasswordWindowTest, OpenFailures) {
  store("KEPT");
  auto refused = open_recycle_password_window_command(t.app, json::object());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "尚未登录 QQ 空间");
  EXPECT_EQ(stored(), "KEPT") << "nothing is cleared without a session";
  EXPECT_FALSE(t.shell.has_window(kWindow));

  Endpoints broken = production_endpoints();
  broken.qzone_desktop = "not an origin";
  TestApp other(broken);
  other.login->session = signed_in_session();
  other.recycle.shared->pwd2sig = "OLD";
  auto invalid = open_recycle_password_window_command(other.app, json::object());
  ASSERT_FALSE(invalid.ok());
  EXPECT_TRUE(invalid.error().starts_with("回收站地址无效：")) << invalid.error();
  EXPECT_FALSE(other.recycle.shared->pwd2sig) << "cleared before the address is built";
  EXPECT_FALSE(other.shell.has_window(kWindow));
}

struct UrlCase {
  std::string url;
  std::optional<std::string> found;
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.url; }

class PasswordFromUrl : public ::testing::TestWithParam<UrlCase> {};

// The parameter name is matched in any letter case. The first occurrence wins even when it is
// empty. The value is percent-decoded with '+' read as a space. The fragment and look-alike names
// are ignored, and a relative address yields nullopt.
TEST_P(PasswordFromUrl, ReadsTheQueryOnly) {
  EXPECT_EQ(pwd2sig_from_url(GetParam().url), GetParam().found) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(Password, PasswordFromUrl,
                         ::testing::Values(UrlCase{kRecycleList + "?g_tk=1&PwD2SiG=a%2Bb+c%E4%B8%AD&pwd2sig=second",
                                                   "a+b c中"},
                                           UrlCase{kRecycleList + "?pwd2sig=&pwd2sig=later", ""},
                                           UrlCase{kRecycleList + "?g_tk=1#pwd2sig=frag", std::nullopt},
                                           UrlCase{kRecycleList + "?xpwd2sig=1&pwd2sig_=2", std::nullopt},
                                           UrlCase{kRecycleList, std::nullopt},
                                           UrlCase{"cgi_plist_recycle_v2?pwd2sig=relative", std::nullopt}));

// The hook accepts a request when its address contains the lower-case photo-list name anywhere,
// even on another host; the album list and the upper-case name do not match. An empty value leaves
// the stored one in place, and later signatures replace earlier ones.
TEST_F(PasswordWindowTest, HookKeepsTheLatestNonEmptySignatureOfThePhotoList) {
  t.login->session = signed_in_session();
  call_json(open_recycle_password_window_command);
  // simulate_request passes one GET to the window's request observers.
  auto request = [&](const std::string& url) { ASSERT_TRUE(t.shell.simulate_request(kWindow, {url, "GET", {}}).ok()); };

  request(
      "https://user.qzone.qq.com/proxy/domain/photo.qzone.qq.com/cgi-bin/common/cgi_alist_recycle_v2?pwd2sig=ALBUMS");
  request("https://user.qzone.qq.com/proxy/domain/photo.qzone.qq.com/cgi-bin/common/CGI_PLIST_RECYCLE_V2?pwd2sig=CAPS");
  request(kRecycleList + "?g_tk=1#pwd2sig=FRAGMENT");
  EXPECT_FALSE(stored());

  request(kRecycleList + "?g_tk=1&PWD2sig=FIRST%21");
  EXPECT_EQ(stored(), "FIRST!");
  request(kRecycleList + "?pwd2sig=");
  EXPECT_EQ(stored(), "FIRST!") << "an empty signature is not kept";
  request("https://other.example/x?cgi=cgi_plist_recycle_v2&pwd2sig=SECOND");
  EXPECT_EQ(stored(), "SECOND");

  // The hook holds its own reference: it still writes after the window is closed by hand.
  auto hooked = t.shell.window(kWindow)->observers.front().second;
  call_json(close_recycle_password_window_command);
  hooked({kRecycleList + "?pwd2sig=THIRD", "GET", {}});
  EXPECT_EQ(stored(), "THIRD");
}

// What the check answers from the window, when nothing is stored.
struct CheckCase {
  const char* what;
  std::string title;
  std::vector<Cookie> cookies;
  std::string url;
  json answer;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.what; }

class PasswordCheck : public ::testing::TestWithParam<CheckCase> {};

// A fresh app with no stored signature. The title must start with the __TSL_PWD2SIG__ prefix; a
// bare prefix falls through to the cookies. Cookie names match in any case, and an empty cookie
// ends that step. A non-empty query pair beats the fragment, an empty query pair gives null, and a
// non-absolute address gives null.
TEST_P(PasswordCheck, ReadsTitleThenCookieThenAddress) {
  const CheckCase& c = GetParam();
  TestApp t;
  ASSERT_TRUE(t.shell.create_window({kWindow, "about:blank", "验证 QQ 空间独立密码", 960, 720, true, ""}).ok());
  ASSERT_TRUE(t.shell.script_window(kWindow, c.title, c.url).ok());
  for (const auto& cookie : c.cookies) ASSERT_TRUE(t.shell.set_cookie(kWindow, cookie).ok());

  auto answer = check_recycle_password_command(t.app, json::object());
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(json::parse(*answer), c.answer) << c.what;
  auto window = t.shell.window(kWindow);
  ASSERT_EQ(window->evaluated_scripts.size(), 1u);
  EXPECT_EQ(window->evaluated_scripts.front(), kPwd2sigPublishScript);
  // One 80 ms wait separates the publish script from the reads.
  EXPECT_EQ(t.clock.sleeps(), std::vector<Millis>{Millis(80)});
}

const std::string kPage = "https://user.qzone.qq.com/12345/photo/recycle";
// Only name, value and the .qq.com domain are set; other cookie fields keep their defaults.
Cookie qq(const char* name, const char* value) {
  Cookie cookie;
  cookie.name = name;
  cookie.value = value;
  cookie.domain = ".qq.com";
  return cookie;
}

INSTANTIATE_TEST_SUITE_P(
    Password, PasswordCheck,
    ::testing::Values(CheckCase{"title", "__TSL_PWD2SIG__T+1", {qq("pwd2sig", "C")}, kPage + "?pwd2sig=Q", "T+1"},
                      CheckCase{"bare prefix", "__TSL_PWD2SIG__", {qq("PwD2Sig", "C")}, kPage, "C"},
                      CheckCase{"empty cookie ends the cookie step",
                                "Qzone",
                                {qq("pwd2sig", ""), qq("PWD2SIG", "LATER")},
                                kPage + "#pwd2sig=F",
                                "F"},
                      CheckCase{"query", "", {}, kPage + "?pwd2sig=Q%20x#pwd2sig=F", "Q x"},
                      CheckCase{
                          "fragment only without a query pair", "", {}, kPage + "?a=1#x=1&pwd2sig=%E4%B8%AD", "中"},
                      CheckCase{"empty query pair hides the fragment", "", {}, kPage + "?pwd2sig=#pwd2sig=F", nullptr},
                      CheckCase{"empty fragment pair", "", {}, kPage + "#pwd2sig=", nullptr},
                      CheckCase{"address not absolute", "", {}, "about:blank#pwd2sig=F", nullptr},
                      CheckCase{"nothing", "验证 QQ 空间独立密码", {}, kPage, nullptr}));

// No window and nothing stored gives null with no wait. A stored value is answered without running
// any script and outlives the window. A stored empty string counts as no signature.
TEST_F(PasswordWindowTest, CheckAnswersTheStoredSignatureWithoutTheWindow) {
  EXPECT_EQ(check(), nullptr);
  EXPECT_TRUE(t.clock.sleeps().empty()) << "no window: no wait";

  t.login->session = signed_in_session();
  call_json(open_recycle_password_window_command);
  store("STORED");
  EXPECT_EQ(call_json(check_recycle_password_command), "STORED");
  EXPECT_TRUE(t.shell.window(kWindow)->evaluated_scripts.empty());
  call_json(close_recycle_password_window_command);
  EXPECT_EQ(check(), "STORED") << "kept after the window is gone";
  EXPECT_EQ(stored(), "STORED");

  store("");
  EXPECT_EQ(check(), nullptr) << "an empty stored value is no signature";
}

// Closing answers null, leaves the main window, can be repeated harmlessly and keeps the stored
// signature.
TEST_F(PasswordWindowTest, CloseClosesAndKeepsTheSignature) {
  t.login->session = signed_in_session();
  call_json(open_recycle_password_window_command);
  store("SIG");
  EXPECT_TRUE(call_json(close_recycle_password_window_command).is_null());
  EXPECT_FALSE(t.shell.has_window(kWindow));
  EXPECT_TRUE(t.shell.has_window("main"));
  EXPECT_TRUE(call_json(close_recycle_password_window_command).is_null());
  EXPECT_EQ(stored(), "SIG");
}

}  // namespace
}  // namespace tessaloom
