/*
 * Checks the fake Qzone server and the fakes built on it, each test with its own FakeQzoneServer.
 * First a libcurl request reaches a route by its kind host, and the request log records it. Then a
 * FakeFeed's items carry picture and video addresses that the same server answers. Last, a
 * FakeRecycleBin is driven through the program's own commands: the fixture holds the server and a
 * TestApp aimed at its endpoints, and the tests then read the bin back through state().
 */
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
  // A route is keyed by method, host kind and path; the "h5" kind matches only requests whose Host
  // is h5.localhost.
  FakeQzoneServer server;
  server.route("GET", "h5", "/mqzone/index",
               [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });

  CURL* curl = curl_easy_init();
  ASSERT_NE(curl, nullptr);
  // The query is added so the log can show that it is kept apart from the path.
  const std::string url = server.endpoints().qzone_h5 + "/mqzone/index?a=1";
  // Two headers are sent in a set order. The log below finds the cookie under the lower-case name
  // "cookie", so header lookup there ignores case.
  curl_slist* headers = curl_slist_append(nullptr, "X-First: 1");
  headers = curl_slist_append(headers, "Cookie: uin=o1");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Returning size * n tells libcurl that every byte was taken, so the body is simply dropped. A
  // smaller count would abort the transfer, and leaving the default callback would print the body
  // to stdout.
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
  ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // The header list is freed only after perform and getinfo, because the handle reads it during
  // the transfer.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  EXPECT_EQ(status, 200);

  const auto log = server.requests();
  // Exactly one entry: the fake logs each request once, with the kind-prefixed host and the path
  // and query split apart.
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
  // Three items on one page, two pictures each, and a video on every second item. Items 0 and 2
  // carry a video; item 1 does not, which the 404 below confirms.
  FakeFeed feed(server, {.items = 3, .page_size = 3, .pictures_per_item = 2, .video_every = 2});
  // Media addresses point at the pic kind host on the same port.
  const std::string media = "http://pic.localhost:" + std::to_string(server.port());

  const auto first = feed.item(0)["original"];
  ASSERT_EQ(first["cell_pic"]["picdata"]["pic"].size(), 2u);
  // Picture addresses follow /feed-pic/<item>-<picture>.png. Here picture 1 is the second picture
  // of item 0.
  EXPECT_EQ(first["cell_pic"]["picdata"]["pic"][1]["photourl"]["1"]["url"], media + "/feed-pic/0-1.png");
  EXPECT_EQ(first["cell_video"]["videourl"], media + "/feed-video/0.mp4");
  // The video cover is served among the pictures, under the name <item>-cover.png.
  EXPECT_EQ(first["cell_video"]["coverurl"]["0"]["url"], media + "/feed-pic/0-cover.png");
  EXPECT_FALSE(feed.item(1)["original"].contains("cell_video"));
  // With only items set, an item has no cell_pic. A second FakeFeed can be built on the same
  // server.
  EXPECT_FALSE(FakeFeed(server, {.items = 1}).item(0)["original"].contains("cell_pic"));

  httplib::Client client("127.0.0.1", server.port());
  const httplib::Headers host = {{"Host", "pic.localhost"}};
  // Item 2 has pictures and, being on the second-item rhythm, a video. Each of its paths must
  // answer 200 with a body.
  for (const char* path : {"/feed-pic/2-1.png", "/feed-pic/2-cover.png", "/feed-video/2.mp4"}) {
    auto answer = client.Get(path, host);
    ASSERT_TRUE(answer) << path;
    EXPECT_EQ(answer->status, 200) << path;
    EXPECT_FALSE(answer->body.empty()) << path;
  }
  // Item 1 has no video, so its video path has no route and the server answers 404.
  auto missing = client.Get("/feed-video/1.mp4", host);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

}  // namespace
}  // namespace tessaloom::testing

#include "app/qzone_commands.h"
#include "support/fake_qq_login.h"
#include "support/fake_recycle_bin.h"
#include "support/signed_in_app.h"
#include "support/test_app.h"

namespace tessaloom::testing {
namespace {

using nlohmann::json;

// The recycle bin that the end-to-end tests drive through the page: the program's own commands
// read and change it as they would Qzone's.
struct FakeRecycleBinTest : ::testing::Test {
  FakeQzoneServer server;
  TestApp t{server.endpoints()};

  // Deleted album del-a holds p1 and p3, and del-b holds p2. There is one owned album, own-1, with
  // total 4. p2 has no preview, and restores out of del-b are refused.
  static FakeRecycleBinOptions options() {
    FakeRecycleBinOptions o;
    o.signature = "SIG";
    o.deleted_albums = {{{"albumid", "del-a"}, {"name", "旅行"}}, {{"albumid", "del-b"}, {"name", "毕业"}}};
    o.photos = {{{"lloc", "p1"}, {"albumid", "del-a"}, {"name", "海边"}},
                {{"lloc", "p2"}, {"albumid", "del-b"}, {"name", "操场"}},
                {{"lloc", "p3"}, {"albumid", "del-a"}, {"name", "山顶"}}};
    o.albums = {{{"id", "own-1"}, {"name", "家人"}, {"total", 4}}};
    o.missing_previews = {"p2"};
    o.refuse_restore_from = "del-b";
    return o;
  }

  // On failure this records the command's error and yields a null json, so the test goes on to its
  // later checks.
  static json answer_of(const CommandResult& result) {
    EXPECT_TRUE(result) << result.error();
    return result ? json::parse(*result) : json();
  }
};

TEST_F(FakeRecycleBinTest, ListsWhatTheBinHoldsOnlyWithTheSignature) {
  FakeRecycleBin bin(server, options());
  sign_in_photo_owner(t);

  // A pwd2sig other than the configured signature gets the -3000 answer, which the command passes
  // on as its error text.
  EXPECT_EQ(list_recycle_albums_command(t.app, {{"pwd2sig", "OTHER"}}).error(),
            "QQ 空间接口返回错误 -3000：独立密码验证已失效");
  // "num" counts the bin's photos per deleted album: del-a holds p1 and p3, giving 2, and del-b
  // gives 1.
  const json albums = answer_of(list_recycle_albums_command(t.app, {{"pwd2sig", "SIG"}}));
  EXPECT_EQ(albums["data"]["album"],
            json::parse(R"([{"albumid":"del-a","name":"旅行","num":2},{"albumid":"del-b","name":"毕业","num":1}])"));
  // Photos are filtered by albumId and keep their scripted order, so p3 comes second after p1.
  const json photos = answer_of(list_recycle_photos_command(t.app, {{"pwd2sig", "SIG"}, {"albumId", "del-a"}}));
  ASSERT_EQ(photos["data"]["photo"].size(), 2u);
  EXPECT_EQ(photos["data"]["photo"][1]["lloc"], "p3");

  // A preview address has the form <pic origin>/recycle-pic/<lloc>.png.
  const std::string preview = photos["data"]["photo"][0]["pre"];
  EXPECT_EQ(preview, fake_origin(server, "pic") + "/recycle-pic/p1.png");
  // The preview command fetches the image and answers a base64 PNG data URL.
  const json data_url = answer_of(load_recycle_photo_preview_command(t.app, {{"imageUrl", preview}}));
  EXPECT_TRUE(data_url.get<std::string>().starts_with("data:image/png;base64,iVBORw0KGgo"));
  // p2 is listed in missing_previews, so its preview answers 404, and the command reports that
  // status.
  EXPECT_EQ(
      load_recycle_photo_preview_command(t.app, {{"imageUrl", fake_origin(server, "pic") + "/recycle-pic/p2.png"}})
          .error(),
      "读取照片缩略图失败：HTTP 404 Not Found");
}

TEST_F(FakeRecycleBinTest, RestoresIntoNewAndExistingAlbumsAndRefusesTheBrokenOne) {
  FakeRecycleBin bin(server, options());
  sign_in_photo_owner(t);

  // The name " 找回 " comes back trimmed in the listing. The new album, album-new-1, is listed after
  // own-1 with total 0.
  const json created = answer_of(create_qzone_album_command(t.app, {{"name", " 找回 "}}));
  EXPECT_EQ(created["data"]["album"]["id"], "album-new-1");
  const json listed = answer_of(list_qzone_albums_command(t.app, {}));
  EXPECT_EQ(listed["data"]["albumList"][1], json::parse(R"({"id":"album-new-1","name":"找回","total":0})"));

  // Wraps the photo-restore command with the valid signature, a source, a target and a photo id
  // list.
  auto restore = [&](const char* source, const char* target, json ids) {
    return recover_recycle_photos_command(
        t.app, {{"pwd2sig", "SIG"}, {"sourceAlbumId", source}, {"targetAlbumId", target}, {"photoIds", ids}});
  };
  // Both photos of del-a move into the new album, so succ_num is 2 and that album's total becomes
  // 2.
  EXPECT_EQ(answer_of(restore("del-a", "album-new-1", {"p1", "p3"}))["data"]["succ_num"], 2);
  // refuse_restore_from names del-b, so any restore out of it fails with -4404. A target that does
  // not exist fails with -4001.
  EXPECT_EQ(restore("del-b", "own-1", {"p2"}).error(), "QQ 空间接口返回错误 -4404：照片所在相册已损坏，无法恢复");
  EXPECT_EQ(restore("del-a", "nowhere", {"p1"}).error(), "QQ 空间接口返回错误 -4001：目标相册不存在");
  EXPECT_EQ(recover_recycle_album_command(t.app, {{"pwd2sig", "SIG"}, {"albumId", "del-b"}}).error(),
            "QQ 空间接口返回错误 -4404：相册已损坏，无法恢复");
  // Restoring del-a as a whole succeeds even though its photos have already moved out.
  EXPECT_TRUE(recover_recycle_album_command(t.app, {{"pwd2sig", "SIG"}, {"albumId", "del-a"}}));

  // Only del-b and p2 remain in the bin. del-a is now an owned album with total 0, because p1 and
  // p3 had already moved to album-new-1, and own-1 keeps its total of 4.
  const json state = bin.state();
  EXPECT_EQ(state["deletedAlbums"], json::parse(R"([{"albumid":"del-b","name":"毕业","num":1}])"));
  ASSERT_EQ(state["photos"].size(), 1u);
  EXPECT_EQ(state["photos"][0]["lloc"], "p2");
  EXPECT_EQ(state["albums"], json::parse(R"([{"id":"own-1","name":"家人","total":4},
      {"id":"album-new-1","name":"找回","total":2},{"id":"del-a","name":"旅行","total":0}])"));
}

}  // namespace
}  // namespace tessaloom::testing
