// Where a request that may carry the session's cookies goes: one rule for the recycle-bin
// preview and the picture and video copies.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/browse/media_download.h"
#include "archive/browse/picture_copies.h"
#include "archive/browse/video_copies.h"
#include "lib/url.h"
#include "qlogin/session_address.h"
#include "support/archive_rows.h"
#include "support/fake_feed.h"
#include "support/raw_http_server.h"
#include "support/test_app.h"

namespace tessaloom {
namespace {

using testing::insert_dynamic;
using testing::pictures_block;
using testing::RawHttpServer;
using testing::sign_in_as;
using testing::TestApp;
using testing::video_block;

Endpoints endpoints_over(const std::string& scheme) {
  Endpoints e = production_endpoints();
  e.qzone_desktop = scheme + "://user.qzone.qq.com";
  return e;
}

TEST(SessionTarget, CookiesNeverGoInTheClearWhileTheEndpointsAreHttps) {
  struct Case {
    std::string endpoints_scheme;
    std::string address;
    std::string url;  // where the request goes
    bool cookies;
  };
  const std::vector<Case> cases = {
      // https endpoints: an http address on a session host goes over https.
      {"https", "http://a.qpic.cn/p.jpg", "https://a.qpic.cn/p.jpg", true},
      {"https", "http://b.photo.store.qq.com/p.jpg?x=1", "https://b.photo.store.qq.com/p.jpg?x=1", true},
      {"https", "http://qq.com:80/v.mp4", "https://qq.com/v.mp4", true},
      {"https", "http://a.qpic.cn:8080/p.jpg", "https://a.qpic.cn:8080/p.jpg", true},
      {"https", "https://a.qpic.cn/p.jpg", "https://a.qpic.cn/p.jpg", true},
      {"https", "http://example.com/p.jpg", "http://example.com/p.jpg", false},
      {"https", "http://evilqpic.cn/p.jpg", "http://evilqpic.cn/p.jpg", false},
      {"https", "https://example.com/p.jpg", "https://example.com/p.jpg", false},
      // http endpoints (the loopback tests): nothing changes.
      {"http", "http://a.qpic.cn/p.jpg", "http://a.qpic.cn/p.jpg", true},
      {"http", "https://a.qpic.cn/p.jpg", "https://a.qpic.cn/p.jpg", true},
      {"http", "http://qq.com:80/v.mp4", "http://qq.com:80/v.mp4", true},
      {"http", "http://example.com/p.jpg", "http://example.com/p.jpg", false},
      {"http", "https://example.com/p.jpg", "https://example.com/p.jpg", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoints_scheme + " endpoints, " + c.address);
    const auto address = resolve_address("", c.address);
    ASSERT_TRUE(address);
    const Endpoints endpoints = endpoints_over(c.endpoints_scheme);
    const SessionTarget target = session_target(*address, true, endpoints);
    EXPECT_EQ(target.url, c.url);
    EXPECT_EQ(target.cookies, c.cookies);
    // A request that sends no cookies goes as it is.
    const SessionTarget without = session_target(*address, false, endpoints);
    EXPECT_EQ(without.url, address->url);
    EXPECT_FALSE(without.cookies);
  }
}

// With https endpoints (as in production), the picture and video copies of an http address on a
// session host: the variants with the cookie go out over https (a TLS greeting reaches the plain
// server, which cannot answer it), the variants without it as plain requests; the cookie never
// travels in the clear.
TEST(SessionTarget, PictureAndVideoCopiesSendTheCookieOnlyOverHttps) {
  struct Case {
    const char* command;
    bool picture;
  };
  for (const Case c : {Case{"load_archived_image", true}, Case{"load_archived_video", false}}) {
    SCOPED_TRACE(c.command);
    const RawHttpServer::Reply refuse{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", RawHttpServer::Then::Close,
                                      true};
    RawHttpServer server(std::vector<RawHttpServer::Reply>(4, refuse));
    Endpoints e = production_endpoints();
    e.qzone_desktop = "https://user.localhost:1";
    e.qq_service_domain = "svc.localhost";
    e.qq_picture_cdn_domain = "pic.localhost";
    TestApp t{e};
    sign_in_as(t, "10001");
    const std::string address = "http://a.pic.localhost:" + std::to_string(server.port()) + "/m";
    const auto id = c.picture ? insert_dynamic(t, {.pictures_json = pictures_block({address})})
                              : insert_dynamic(t, {.video_json = video_block({address})});
    const auto answer =
        c.picture ? t.call(c.command, {{"id", id}, {"pictureIndex", 0}}) : t.call(c.command, {{"id", id}});
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 4u);
    for (std::size_t i = 0; i < seen.size(); ++i) {
      SCOPED_TRACE("variant " + std::to_string(i + 1));
      const bool with_cookie = DOWNLOAD_VARIANTS[i].cookie;
      EXPECT_EQ(seen[i].substr(0, 1) == "\x16", with_cookie) << "a TLS greeting exactly when the cookie goes";
      EXPECT_EQ(seen[i].find("p_skey"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tessaloom
