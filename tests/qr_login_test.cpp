/*
 * Tests the QR sign-in commands against a fake server that routes by host and records requests.
 * start_qr_login must run first: it loads the login page and the QR image and stores a QR-phase
 * session holding the login signature, QR cookies, ptqrtoken and generated fingerprint cookies,
 * with no uin or g_tk. poll_qr_login checks the scan state with that session and merges returned
 * cookies on every poll. On the success code it follows a check_sig address, then visits the H5
 * page to finish the sign-in. A failed start keeps the session that was there before, and a failed
 * confirmation keeps the QR-phase session.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include "lib/base64.h"
#include "qlogin/qr_login.h"
#include "qlogin/session_commands.h"
#include "support/fake_qq_login.h"
#include "support/fake_qzone_server.h"
#include "support/test_app.h"

namespace tessaloom {
namespace {

using testing::FakeQzoneServer;
using testing::serve_check_sig;
using testing::serve_qr_start;
using testing::serve_scan_state;
using testing::TestApp;

// The QR bytes the fake server returns; start answers with them base64-encoded in a PNG data URL.
const std::string& kPng = testing::kFakeQrPng;

// The fake server's origin for one host kind, used to place a check_sig address on the fake
// ptlogin host.
std::string origin(const testing::FakeQzoneServer& s, const char* kind) { return testing::fake_origin(s, kind); }

// The first request, to xlogin, carries no cookie and points s_url at the fake h5 host. The
// second, for the QR image, sends only pt_local_token and the same User-Agent.
TEST(QrLogin, StartStoresAQrPhaseSession) {
  FakeQzoneServer server;
  serve_qr_start(server);
  TestApp t(server.endpoints());
  auto answer = t.call("start_qr_login");
  ASSERT_TRUE(answer && answer->ok) << (answer ? answer->body : "");
  EXPECT_EQ(answer->body, R"({"qrImage":"data:image/png;base64,)" + base64_encode(kPng) + R"("})");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/cgi-bin/xlogin");
  EXPECT_EQ(requests[0].header("Cookie"), "");
  EXPECT_NE(requests[0].query.find("s_url=http%3A%2F%2Fh5.localhost%3A" + std::to_string(server.port()) +
                                   "%2Fmqzone%2Findex&proxy_url=&pt_no_auth=1"),
            std::string::npos)
      << requests[0].query;
  EXPECT_EQ(requests[1].header("Cookie"), "pt_local_token=LT") << "the signature is not sent back";
  EXPECT_EQ(requests[1].header("User-Agent"), requests[0].header("User-Agent"));
  // The fixed time 1750000000000 appears as t= here and seeds the generated cookies checked below.
  EXPECT_TRUE(requests[1].query.starts_with("appid=549000929&e=2&l=M&s=3&d=72&v=4&t=1750000000000&daid=5"))
      << requests[1].query;

  std::lock_guard lock(t.login->session_mutex);
  ASSERT_TRUE(t.login->session);
  const LoginSession& s = *t.login->session;
  EXPECT_EQ(s.login_sig, "SIG");
  // pt_login_sig is taken out of the cookies and kept as login_sig.
  EXPECT_FALSE(s.cookies.contains("pt_login_sig"));
  EXPECT_EQ(s.cookies.at("qrsig"), "ab");
  EXPECT_EQ(s.ptqrtoken, 3299u);
  EXPECT_EQ(s.cookies.at("RK"), "serverRK") << "a server-set RK is kept";
  EXPECT_NE(s.cookies.at("_qimei_uuid42"), "server") << "fingerprint cookies are always ours";
  EXPECT_EQ(s.cookies.at("_qimei_uuid42").size(), 42u);
  EXPECT_EQ(s.cookies.at("_qimei_h38").size(), 38u);
  EXPECT_EQ(s.cookies.at("_qimei_h38")[25], '0');
  EXPECT_EQ(s.cookies.at("_qpsvr_localtk"), "0.0000017500000000");
  // 1750000000000 % 9000000000 is 4000000000, and adding 1000000000 gives 5000000000.
  EXPECT_EQ(s.cookies.at("pgv_pvid"), std::to_string(1750000000000ull % 9000000000ull + 1000000000ull));
  EXPECT_EQ(s.cookies.at("pgv_info"), "ssid=s1750000000000");
  EXPECT_EQ(s.cookies.at("fqm_pvqi").size(), 36u);
  EXPECT_FALSE(s.g_tk.has_value());
  EXPECT_FALSE(s.uin.has_value());
  EXPECT_EQ(s.user_agent, requests[0].header("User-Agent"));
}

// A signed-in session with uin "1" is preloaded. Each case sets up routes on the shared server,
// and after each failed start the stored uin must still be "1".
TEST(QrLogin, StartFailuresLeaveTheSessionAlone) {
  FakeQzoneServer server;
  TestApp t(server.endpoints());
  LoginSession signed_in;
  signed_in.uin = "1";
  signed_in.g_tk = 2;
  t.login->session = signed_in;

  struct Case {
    std::function<void(FakeQzoneServer&)> setup;
    std::string expected;
  };
  const Case cases[] =
      {
          {[](FakeQzoneServer& s) {
    s.route("GET", "xui", "/cgi-bin/xlogin", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
           },
           "xlogin 返回 HTTP 503 Service Unavailable"},
          {[](FakeQzoneServer& s) {
    // A pt_login_sig cookie of only spaces is reported as missing.
    s.route("GET", "xui", "/cgi-bin/xlogin",
            [](const httplib::Request&, httplib::Response& res) { res.set_header("Set-Cookie", "pt_login_sig=  "); });
           },
           "xlogin 响应中缺少 pt_login_sig cookie"},
             {[](FakeQzoneServer& s) {
    serve_qr_start(s);
    s.route("GET", "ssl", "/ptqrshow", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
              },
              "获取登录二维码失败：HTTP 404 Not Found"},
      {[](FakeQzoneServer& s) {
    serve_qr_start(s);
    s.route("GET", "ssl", "/ptqrshow",
            [](const httplib::Request&, httplib::Response& res) { res.set_content("png", "image/png"); });
       },
       "二维码响应中缺少 qrsig"},
      };
  for (const auto& c : cases) {
    c.setup(server);
    auto answer = t.call("start_qr_login");
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->body, c.expected);
    std::lock_guard lock(t.login->session_mutex);
    ASSERT_TRUE(t.login->session);
    EXPECT_EQ(t.login->session->uin, "1");
  }
}

// Codes 66, 67 and 65 map to waiting, scanned and expired, and anything else maps to error. The 67
// case comes with HTTP 500 and is still read from its body. Each case uses a fresh server and app.
TEST(QrLogin, PollClassifiesTheAnswer) {
  struct Case {
    std::string answer;
    int status;
    std::string expected;
  };
  const Case cases[] = {
      {"ptuiCB('66','0','','0','二维码未失效。', '')", 200,
       R"({"status":"waiting","message":"请使用手机 QQ 扫描二维码","auth":null})"},
      {"ptuiCB('67','0','','0','二维码认证中。', '')", 500,
       R"({"status":"scanned","message":"已扫码，请在手机上确认登录","auth":null})"},
      {"ptuiCB('65','0','','0','二维码已失效。', '')", 200,
       R"({"status":"expired","message":"二维码已失效，请刷新后重试","auth":null})"},
      {"ptuiCB('10','1','','2','别的。', '')", 200,
       R"({"status":"error","message":"QQ 登录返回了无法识别的状态","auth":null})"},
  };
  for (const auto& c : cases) {
    FakeQzoneServer server;
    serve_qr_start(server);
    serve_scan_state(server, c.answer, c.status);
    TestApp t(server.endpoints());
    ASSERT_TRUE(t.call("start_qr_login")->ok);
    auto answer = t.call("poll_qr_login");
    ASSERT_TRUE(answer && answer->ok) << answer->body;
    EXPECT_EQ(answer->body, c.expected) << c.answer;
    std::lock_guard lock(t.login->session_mutex);
    EXPECT_EQ(t.login->session->cookies.at("scan_cookie"), "1") << "cookies merge on every poll";
  }
}

// With no QR session stored, poll asks for a code instead of contacting the server.
TEST(QrLogin, PollWithoutStartAsksForACode) {
  TestApp t;
  auto answer = t.call("poll_qr_login");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "请先获取登录二维码");
}

// The success answer's third argument lies on the fake ptlogin host, so it is requested exactly as
// given. uin "o0012345" becomes "12345", and g_tk comes from the p_skey cookie.
TEST(QrLogin, ConfirmationThroughTheRedirectAddress) {
  FakeQzoneServer server;
  serve_qr_start(server);
  serve_check_sig(server);
  // The waiting code and the success code in one answer: the rows are tested in order.
  serve_scan_state(server, "ptuiCB('0','0','" + origin(server, "ptlogin") +
                               "/check_sig?uin=o0012345&ptsigx=SIGX&from=redirect','0','登录成功！', 'nick')");
  server.route("GET", "h5", "/mqzone/index",
               [](const httplib::Request&, httplib::Response& res) { res.set_header("Set-Cookie", "h5_cookie=yes"); });
  TestApp t(server.endpoints());
  ASSERT_TRUE(t.call("start_qr_login")->ok);
  auto answer = t.call("poll_qr_login");
  ASSERT_TRUE(answer && answer->ok) << answer->body;
  const auto body = nlohmann::json::parse(answer->body);
  EXPECT_EQ(body["status"], "success");
  EXPECT_EQ(body["message"], "登录成功");
  EXPECT_EQ(body["auth"]["uin"], "12345");
  EXPECT_EQ(body["auth"]["gTk"], compute_g_tk("PSKEY"));
  EXPECT_EQ(body["auth"]["userAgent"], user_agent_for_uin("12345"));
  EXPECT_EQ(body["auth"]["cookies"], (nlohmann::json{{"p_skey", "PSKEY"}, {"skey", "SKEY"}, {"uin", "o0012345"}}));

  // check_sig receives the cookies merged during the poll. The final H5 visit uses the user agent
  // derived from the uin.
  const auto requests = server.requests();
  const auto check =
      std::find_if(requests.begin(), requests.end(), [](const auto& r) { return r.path == "/check_sig"; });
  ASSERT_NE(check, requests.end());
  EXPECT_EQ(check->query, "uin=o0012345&ptsigx=SIGX&from=redirect");
  EXPECT_NE(check->header("Cookie").find("scan_cookie=1"), std::string::npos);
  EXPECT_EQ(requests.back().path, "/mqzone/index");
  EXPECT_EQ(requests.back().header("User-Agent"), user_agent_for_uin("12345"));

  std::lock_guard lock(t.login->session_mutex);
  // Cookies from the H5 visit are merged, and ptui_loginuin is set to the signed-in uin.
  EXPECT_EQ(t.login->session->cookies.at("h5_cookie"), "yes");
  EXPECT_EQ(t.login->session->cookies.at("ptui_loginuin"), "12345");
}

TEST(QrLogin, ConfirmationThroughTheBuiltAddress) {
  FakeQzoneServer server;
  serve_qr_start(server);
  serve_check_sig(server);
  // Third argument off QQ's domain: the address is built from uin and ptsigx instead. The H5
  // visit fails (no route) and the sign-in still completes.
  serve_scan_state(server, "ptuiCB('0','0','http://127.0.0.1:9/check_sig?uin=o0012345&ptsigx=SIGX','0','登录成功！')");
  TestApp t(server.endpoints());
  ASSERT_TRUE(t.call("start_qr_login")->ok);
  auto answer = t.call("poll_qr_login");
  ASSERT_TRUE(answer && answer->ok) << answer->body;
  EXPECT_EQ(nlohmann::json::parse(answer->body)["status"], "success");
  const auto requests = server.requests();
  const auto check =
      std::find_if(requests.begin(), requests.end(), [](const auto& r) { return r.path == "/check_sig"; });
  ASSERT_NE(check, requests.end());
  EXPECT_EQ(check->host, "ptlogin.localhost");
  EXPECT_TRUE(check->query.starts_with("pttype=1&uin=o0012345&service=ptqrlogin&nodirect=0&ptsigx=SIGX&s_url="))
      << check->query;
}

// A success answer without a uin fails at once. A check_sig without p_skey fails with the names of
// the cookies it did get, and the session stays in the QR phase.
TEST(QrLogin, ConfirmationFailures) {
  {
    FakeQzoneServer server;
    serve_qr_start(server);
    serve_scan_state(server, "ptuiCB('0','0','','0','登录成功！')");
    TestApp t(server.endpoints());
    ASSERT_TRUE(t.call("start_qr_login")->ok);
    EXPECT_EQ(t.call("poll_qr_login")->body, "登录成功响应中缺少 uin");
  }
  {
    FakeQzoneServer server;
    serve_qr_start(server);
    serve_check_sig(server, /*with_p_skey=*/false);
    serve_scan_state(server, "ptuiCB('0','0','x?uin=o1','0','登录成功！')");
    TestApp t(server.endpoints());
    ASSERT_TRUE(t.call("start_qr_login")->ok);
    auto answer = t.call("poll_qr_login");
    ASSERT_FALSE(answer->ok);
    EXPECT_TRUE(answer->body.starts_with("登录 Cookie 中缺少有效的 p_skey（当前 Cookie：")) << answer->body;
    // p_skey is absent from the listed names; skey and uin appear.
    EXPECT_EQ(answer->body.find("p_skey,"), std::string::npos);
    EXPECT_NE(answer->body.find("skey, uin"), std::string::npos) << answer->body;
    std::lock_guard lock(t.login->session_mutex);
    EXPECT_FALSE(t.login->session->g_tk.has_value()) << "still in the QR phase";
  }
}

}  // namespace
}  // namespace tessaloom
