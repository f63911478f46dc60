// Answers held whole in memory (feed pages and API answers, recycle-bin previews, the page's
// fetches) end at their client's body limit with a clear text, the transfer cut where the count
// passes the limit.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/qzone_commands.h"
#include "qzone/feed.h"
#include "shell/page_facilities.h"
#include "support/fake_feed.h"
#include "support/raw_http_server.h"
#include "support/test_app.h"

namespace tessaloom {
namespace {

using nlohmann::json;
using testing::chunked_reply;
using testing::RawHttpServer;
using testing::sign_in_as;
using testing::TestApp;

// The number in kTooLarge's text must equal this limit, because each case checks how the error
// message ends.
constexpr std::uint64_t kLimit = 2000;
const std::string kTooLarge = "响应体超过上限（2000 字节），已停止接收";

// Endpoints whose feed, picture hosts and desktop site are the raw server (plain http).
Endpoints on(const RawHttpServer& server) {
  Endpoints e = production_endpoints();
  const std::string port = ":" + std::to_string(server.port());
  e.qzone_desktop = "http://user.localhost" + port;
  e.qzone_mobile_feed = server.origin();
  // The preview case asks for a.pic.localhost, a subdomain of this picture host.
  e.qq_picture_cdn_domain = "pic.localhost";
  return e;
}

// A signed-in app whose QQ client has the small limit.
struct SmallLimitApp {
  explicit SmallLimitApp(const RawHttpServer& server) : t(on(server)) {
    // The client is replaced before sign_in_as, so every later request from this app goes through
    // the small limit.
    t.login->client = build_http_client({.max_body_bytes = kLimit}).value();
    sign_in_as(t, "10001");
  }
  TestApp t;
};

TEST(HeldAnswers, EndAtTheClientsBodyLimit) {
  // The error is checked at its start and end only, because the middle holds a received byte count
  // that depends on where the transfer was cut.
  struct Case {
    const char* what;
    std::function<Result<std::string>(const RawHttpServer&)> run;
    std::string error_start;
    std::string error_end;
  };
  const std::vector<Case> cases = {
      {"feed page",
       [](const RawHttpServer& server) -> Result<std::string> {
         SmallLimitApp app(server);
         ::testing::internal::CaptureStderr();
         auto page = fetch_feed_page(app.t.app.login, app.t.app.clock, "1", std::nullopt, 1);
         ::testing::internal::GetCapturedStderr();
         if (!page) return page.failure();
         return serialize_feed_page(*page);
       },
       "获取空间动态失败：响应体读取失败（第 1/1 次，已接收 ", " 字节）：" + kTooLarge},
      {"recycle-bin preview",
       [](const RawHttpServer& server) -> Result<std::string> {
         SmallLimitApp app(server);
         const std::string url = "http://a.pic.localhost:" + std::to_string(server.port()) + "/p.jpg";
         return load_recycle_photo_preview_command(app.t.app, json{{"imageUrl", url}});
       },
       "读取照片缩略图失败：" + kTooLarge, ""},
      {"page fetch",
       [](const RawHttpServer& server) -> Result<std::string> {
         const HttpClient client = build_http_client({.max_body_bytes = kLimit}).value();
         const std::vector<shell::AllowedHost> allowed = {{"http", "127.0.0.1", server.port(), false}};
         auto answer = shell::page_fetch(client, allowed, json{{"url", server.url("/avatar")}});
         if (!answer) return answer.failure();
         return answer->dump();
       },
       "读取响应失败：" + kTooLarge, ""},
  };
  // About 500,000 bytes, far past the 2000-byte limit. It is sent chunked, with no Content-Length,
  // so the limit is met while reading.
  const std::string body = "{\"code\":0,\"data\":\"" + std::string(500'000, 'x') + "\"}";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh server that sends this one reply and then closes.
    RawHttpServer server(
        {{chunked_reply("HTTP/1.1 200 OK", "Content-Type: application/json\r\n", body), RawHttpServer::Then::Close}});
    const auto answer = c.run(server);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with(c.error_start)) << answer.error();
    EXPECT_TRUE(answer.error().ends_with(c.error_end)) << answer.error();
    // Exactly one request arrives, so an answer over the limit is not retried.
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

}  // namespace
}  // namespace tessaloom
