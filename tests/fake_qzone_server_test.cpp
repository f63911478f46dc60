#include <gtest/gtest.h>
#include <httplib.h>

#include <curl/curl.h>

#include "support/fake_feed.h"
#include "support/fake_qzone_server.h"

namespace tessaloom::testing {
namespace {

// Every later test reaches the endpoint kinds as <kind>.localhost through libcurl; this pins
// that the fake server is reachable that way and logs what arrives, headers in order.
TEST(FakeQzoneServer, ReachedByKindHostThroughLibcurl) {
  FakeQzoneServer server;
  server.route("GET", "h5", "/mqzone/index", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });

  CURL* curl = curl_easy_init();
  ASSERT_NE(curl, nullptr);
  const std::string url = server.endpoints().qzone_h5 + "/mqzone/index?a=1";
  curl_slist* headers = curl_slist_append(nullptr, "X-First: 1");
  headers = curl_slist_append(headers, "Cookie: uin=o1");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
  ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  EXPECT_EQ(status, 200);

  const auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].host, "h5.localhost");
  EXPECT_EQ(log[0].path, "/mqzone/index");
  EXPECT_EQ(log[0].query, "a=1");
  EXPECT_EQ(log[0].header("cookie"), "uin=o1");
}

}  // namespace
}  // namespace tessaloom::testing

namespace tessaloom::testing {
namespace {

// The feed's media: the addresses in each item's blocks are served by the feed itself.
TEST(FakeFeedMedia, ItemsCarryPicturesAndVideosThatTheServerAnswers) {
  FakeQzoneServer server;
  FakeFeed feed(server, {.items = 3, .page_size = 3, .pictures_per_item = 2, .video_every = 2});
  const std::string media = "http://pic.localhost:" + std::to_string(server.port());

  const auto first = feed.item(0)["original"];
  ASSERT_EQ(first["cell_pic"]["picdata"]["pic"].size(), 2u);
  EXPECT_EQ(first["cell_pic"]["picdata"]["pic"][1]["photourl"]["1"]["url"], media + "/feed-pic/0-1.png");
  EXPECT_EQ(first["cell_video"]["videourl"], media + "/feed-video/0.mp4");
  EXPECT_EQ(first["cell_video"]["coverurl"]["0"]["url"], media + "/feed-pic/0-cover.png");
  EXPECT_FALSE(feed.item(1)["original"].contains("cell_video"));
  EXPECT_FALSE(FakeFeed(server, {.items = 1}).item(0)["original"].contains("cell_pic"));

  httplib::Client client("127.0.0.1", server.port());
  const httplib::Headers host = {{"Host", "pic.localhost"}};
  for (const char* path : {"/feed-pic/2-1.png", "/feed-pic/2-cover.png", "/feed-video/2.mp4"}) {
    auto answer = client.Get(path, host);
    ASSERT_TRUE(answer) << path;
    EXPECT_EQ(answer->status, 200) << path;
    EXPECT_FALSE(answer->body.empty()) << path;
  }
  auto missing = client.Get("/feed-video/1.mp4", host);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

}  // namespace
}  // namespace tessaloom::testing
