// The whole road through tessaloom-host as a user goes it: QR sign-in, an archive run over a feed
// of 400 items on ten pages with one page that fails and is skipped, the skip retried, then every
// way of reading the archive, the export, deleting dynamics, clearing the archive and deleting all
// data. Every answer is checked against what the fake feed served.

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_feed.h"
#include "support/fake_qq_login.h"
#include "support/fake_qzone_server.h"
#include "support/host_session.h"

namespace tessaloom {
namespace {

using nlohmann::json;
using testing::CommandReply;
using testing::FakeFeed;
using testing::FakeFeedOptions;
using testing::FakeQzoneServer;
using testing::FeedFault;
using testing::HostAgainstFake;
using testing::HostCommands;
using testing::kAlways;

constexpr const char* kOwner = "12345";
constexpr std::int64_t kItems = 400;
constexpr std::int64_t kPageSize = 40;
// Position 160 opens the fifth page (after 0, 40, 80 and 120), which is why its skip records
// pageNumber 5. It holds an own post with a video, since 160 % 20 == 0. The item before it, 159,
// is a guestbook entry, so deleting 160 later removes no like or comment.
constexpr std::int64_t kFailingOffset = 160;
// This is the publish time of item 0, and each later position is one hour older: item 10 was
// published 36 000 s before it.
constexpr std::int64_t kBasetime = 1'749'990'000;
const FeedFault kFailingPage = FeedFault::api_error(-4001, "没有权限查看该动态");
// This is the message the host must build from kFailingPage. The skip record and the failed single
// retry both carry it word for word.
const std::string kFailingPageError = "QQ 空间动态接口返回错误 -4001：没有权限查看该动态";

// What the feed holds at each position. Items are newest first; an event concerns the post one
// position further on (an hour older than the event).
enum class Kind { Own, Other, Guestbook, Like, Comment };

// Residues 3, 7 and 5 of ten never coincide with 9 of fifty, so each position gets exactly one
// kind. Over 400 items that gives 40 likes, 40 comments, 40 others' posts, 8 guestbook entries (9,
// 59 … 359) and 272 own posts.
Kind kind_of(std::int64_t i) {
  if (i % 10 == 3) return Kind::Like;
  if (i % 10 == 7) return Kind::Comment;
  if (i % 50 == 9) return Kind::Guestbook;
  if (i % 10 == 5) return Kind::Other;
  return Kind::Own;
}

// Likes and comments are events rather than dynamics. Expected listings, counts and overview
// totals therefore use only the 320 positions this keeps.
bool is_post(std::int64_t i) { return kind_of(i) != Kind::Like && kind_of(i) != Kind::Comment; }

std::int64_t time_of(std::int64_t i) { return kBasetime - i * 3'600; }

struct Person {
  std::string uin;
  std::string nickname;
};

const Person kOwnerPerson{kOwner, "测试用户"};
const Person kStranger{"40001", "路人甲"};
const Person kVisitor{"50001", "留言的朋友"};

// k changes every ten positions and cycles over four names. Events 3, 43, 83 … all get k = 0 (uin
// 20000), so each liker has exactly 10 of the 40 likes.
Person liker_of(std::int64_t event) {
  static const char* const names[] = {"阿青", "小白", "大黄", "老王"};
  const auto k = (event / 10) % 4;
  return {"2000" + std::to_string(k), names[k]};
}

// Over three names the 40 comment events split unevenly. event/10 runs from 0 to 39, so k = 0 (uin
// 30000) occurs fourteen times and k = 1 and 2 thirteen times each; this decides the ranking
// checked later.
Person commenter_of(std::int64_t event) {
  static const char* const names[] = {"评论家", "路过的人", "老同学"};
  const auto k = (event / 10) % 3;
  return {"3000" + std::to_string(k), names[k]};
}

// The angle brackets let the export check show that comment text is escaped rather than passed
// through as markup.
std::string comment_text(std::int64_t event) { return "第 " + std::to_string(event) + " 条评论：拍得真好 <看>"; }

json user_json(const Person& person) { return {{"uin", person.uin}, {"nickname", person.nickname}}; }

std::string category_of(std::int64_t post) {
  switch (kind_of(post)) {
    case Kind::Guestbook: return "guestbook";
    case Kind::Other: return "other";
    default: return "self";
  }
}

std::string content_of(std::int64_t post) {
  return kind_of(post) == Kind::Guestbook ? "留言 " + std::to_string(post) : "第 " + std::to_string(post) + " 条说说";
}

Person author_of(std::int64_t post) {
  switch (kind_of(post)) {
    case Kind::Guestbook: return kVisitor;
    case Kind::Other: return kStranger;
    default: return kOwnerPerson;
  }
}

// Only multiples of 20 carry a video, and they all end in 0. That makes every video an own post:
// 20 of them among 400 items.
bool has_video(std::int64_t post) { return post % 20 == 0; }

// The feed's options: one picture per item, a video every 20th, and the kinds above.
FakeFeedOptions road_feed_options(std::shared_ptr<const FakeFeed*> built) {
  FakeFeedOptions options;
  options.items = kItems;
  options.page_size = kPageSize;
  options.basetime = kBasetime;
  options.author_uin = kOwner;
  options.pictures_per_item = 1;
  options.video_every = 20;
  // Likes and comments copy the original of position i+1 through the shared pointer. The callback
  // therefore depends on the fixture storing the built feed there before any page is served; the
  // pointer lets the options exist before the feed does.
  options.decorate = [built](std::int64_t i, json& item) {
    switch (kind_of(i)) {
      case Kind::Own: return;
      case Kind::Other: item["original"]["cell_userinfo"]["user"] = user_json(kStranger); return;
      case Kind::Guestbook:
        item["original"]["cell_comm"]["appid"] = 334;
        item["userinfo"]["user"] = user_json(kVisitor);
        item["summary"]["summary"] = content_of(i);
        return;
      case Kind::Like:
        item["comm"]["subid"] = 217;
        item["userinfo"]["user"] = user_json(liker_of(i));
        item["summary"]["summary"] = "赞了这条说说";
        // A like sits at a position ending in 3, so the post it copies ends in 4 and is always an
        // own post.
        item["original"] = (*built)->item(i + 1)["original"];
        return;
      case Kind::Comment:
        // Comment events alternate between two subid values every ten positions (7 gets 2, 17 gets
        // 311). The expected dynamics treat both as comments.
        item["comm"]["subid"] = (i / 10) % 2 == 0 ? 2 : 311;
        item["userinfo"]["user"] = user_json(commenter_of(i));
        item["summary"]["summary"] = comment_text(i);
        item["original"] = (*built)->item(i + 1)["original"];
        return;
    }
  };
  return options;
}

std::vector<std::int64_t> posts_where(const std::function<bool(std::int64_t)>& keep) {
  std::vector<std::int64_t> posts;
  for (std::int64_t i = kItems - 1; i >= 0; --i)  // oldest first, as the archive lists them
    if (is_post(i) && keep(i)) posts.push_back(i);
  return posts;
}

std::int64_t count_kind(Kind kind) {
  std::int64_t n = 0;
  // The bool comparison adds 0 or 1 per position.
  for (std::int64_t i = 0; i < kItems; ++i) n += kind_of(i) == kind;
  return n;
}

std::int64_t post_index_of(const json& dynamic) {
  const std::string cell = dynamic.at("cellId").get<std::string>();
  // Strips the four letters of "cell", so "cell160" yields 160.
  return std::stoll(cell.substr(4));  // "cell<i>"
}

class HostRoad : public ::testing::Test {
 protected:
  HostRoad() {
    // The pointer starts null and is filled on the next line but one. This closes the loop between
    // the decorate callback and the feed it reads from.
    auto built = std::make_shared<const FakeFeed*>(nullptr);
    feed = std::make_unique<FakeFeed>(server, road_feed_options(built));
    *built = feed.get();
    // This is the base address that picture and video URLs are served under; every expected URL
    // below is built on it.
    media = testing::fake_origin(server, "pic");
  }

  CommandReply call(const std::string& name, const json& args = json::object()) { return page.call(name, args); }

  // Answers the result of a command that must succeed.
  json result(const std::string& name, const json& args = json::object()) {
    const CommandReply reply = call(name, args);
    // EXPECT rather than ASSERT, so a failed command still hands back its body and the caller goes
    // on comparing it.
    EXPECT_TRUE(reply.ok) << name << ": " << ::testing::PrintToString(reply);
    return reply.body;
  }

  // The dynamic as the archive must answer it, given its row id.
  json expected_dynamic(std::int64_t post, std::int64_t id) const {
    const Person author = author_of(post);
    const std::string n = std::to_string(post);
    json likes = json::array(), comments = json::array();
    // The post >= 1 guard covers position 0, which has no newer event. Because each position has a
    // single kind, a post gets at most one like or one comment, never both.
    if (post >= 1 && kind_of(post - 1) == Kind::Like) {
      const Person liker = liker_of(post - 1);
      likes.push_back({{"uin", liker.uin}, {"nickname", liker.nickname}});
    }
    if (post >= 1 && kind_of(post - 1) == Kind::Comment) {
      const Person commenter = commenter_of(post - 1);
      comments.push_back({{"uin", commenter.uin},
                          {"nickname", commenter.nickname},
                          {"content", comment_text(post - 1)},
                          {"createdAt", time_of(post - 1)},
                          {"replies", json::array()}});
    }
    const bool video = has_video(post);
    return {{"id", id},
            {"cellId", "cell" + n},
            {"publishedAt", time_of(post)},
            {"content", content_of(post)},
            {"authorUin", author.uin},
            {"authorName", author.nickname},
            {"pictureUrls", {media + "/feed-pic/" + n + "-0.png"}},
            {"videoUrl", video ? json(media + "/feed-video/" + n + ".mp4") : json(nullptr)},
            {"videoUrls", video ? json::array({media + "/feed-video/" + n + ".mp4"}) : json::array()},
            {"videoCoverUrl", video ? json(media + "/feed-pic/" + n + "-cover.png") : json(nullptr)},
            {"likeCount", likes.size()},
            {"commentCount", comments.size()},
            {"likes", likes},
            {"comments", comments}};
  }

  // Every dynamic of a category, page by page as the archive page reads them; remembers row ids.
  json list_category(const std::string& category) {
    json all = json::array();
    // Reads 150 rows at a time until a page comes back empty. For the 272 own posts that means
    // offsets 0, 150 and 300, the third answering nothing.
    for (std::uint32_t offset = 0;; offset += 150) {
      const json page_rows =
          result("list_archived_feeds", {{"limit", 150}, {"offset", offset}, {"category", category}});
      if (!page_rows.is_array() || page_rows.empty()) break;
      for (const json& row : page_rows) {
        // Filling ids is a side effect that later steps rely on to turn feed positions into row
        // ids. A category must therefore be listed before its ids are looked up.
        ids[post_index_of(row)] = row.at("id").get<std::int64_t>();
        all.push_back(row);
      }
    }
    return all;
  }

  // The listing of a category holds exactly `posts`, each as the feed served it.
  void expect_category(const std::string& category, const std::vector<std::int64_t>& posts) {
    SCOPED_TRACE(category);
    const json rows = list_category(category);
    // ASSERT here stops the test before rows[k] is indexed past the end when the listing comes
    // back short.
    ASSERT_EQ(rows.size(), posts.size());
    for (std::size_t k = 0; k < posts.size(); ++k) {
      ASSERT_EQ(post_index_of(rows[k]), posts[k]) << "row " << k;
      EXPECT_EQ(rows[k], expected_dynamic(posts[k], rows[k].at("id").get<std::int64_t>())) << "row " << k;
    }
    EXPECT_EQ(result("count_archived_feeds", {{"category", category}}), posts.size());
  }

  FakeQzoneServer server;
  std::unique_ptr<FakeFeed> feed;
  std::string media;
  HostAgainstFake host{server};
  HostCommands page = host.commands();
  std::map<std::int64_t, std::int64_t> ids;  // feed position of a post -> its row id
};

TEST_F(HostRoad, FromSignInToDeletingAllData) {
  // Sign in by QR code.
  const json login = host.sign_in_by_qr(server, kOwner);
  // Every later command needs the session, so a failed sign-in ends the test here.
  ASSERT_EQ(login["status"], "success") << login;
  ASSERT_EQ(login["auth"]["uin"], kOwner);
  EXPECT_EQ(result("get_login_status")["status"], "success");

  // The archive run: the page at 160 fails, is recorded and probed past at 161.
  feed->fail_at_offset(kFailingOffset, kFailingPage, kAlways);
  const json run = result("start_feed_archive", {{"intervalMs", 2000}});
  // The page at 160 fails and the run probes one position on, at 161. That page holds 161..200, so
  // only item 160 is lost: 399 fetched over 10 good pages.
  EXPECT_EQ(run, json::parse(R"({"status":"completed","pages":10,"fetched":399,"saved":399,"skipped":1,)"
                             R"("message":"归档完成，共保存 399 条记录；另有 1 个异常位置已跳过，可在下方单独重试",)"
                             R"("retryAt":null,"batchRetry":null})"));
  // These are eleven requests: five pages up to 160, the probe at 161, then steps of 40 up to 361.
  // The last of them returns the 39 items 361..399.
  EXPECT_EQ(feed->offsets(), (std::vector<std::int64_t>{0, 40, 80, 120, 160, 161, 201, 241, 281, 321, 361}));
  // Once the run has ended, the progress command answers exactly what the run itself returned.
  EXPECT_EQ(result("get_archive_progress"), run);

  json skips = result("list_archive_skips");
  ASSERT_EQ(skips.size(), 1u) << skips;
  const std::int64_t skip_id = skips[0]["id"];
  EXPECT_EQ(skips[0]["pageNumber"], 5);
  EXPECT_EQ(skips[0]["cursorOffset"], kFailingOffset);
  EXPECT_EQ(skips[0]["offsetAdvance"], 1);
  EXPECT_EQ(skips[0]["baseTime"], kBasetime);
  EXPECT_EQ(skips[0]["error"], kFailingPageError);
  EXPECT_EQ(skips[0]["retryCount"], 0);
  EXPECT_EQ(skips[0]["resolvedAt"], nullptr);

  // The skipped post is the only one missing.
  const auto own_posts = posts_where([](std::int64_t i) { return category_of(i) == "self"; });
  auto own_before_retry = own_posts;
  // Position 160 is an own post, so it is the only own post absent before the retry.
  std::erase(own_before_retry, kFailingOffset);
  expect_category("self", own_before_retry);

  // One retry while the page still fails, then the batch retry once it reads again.
  EXPECT_EQ(
      result("retry_archive_skip", {{"id", skip_id}}),
      json::parse(R"({"success":false,"message":"重试仍然失败：)" + kFailingPageError + R"(","recoveredRecords":0})"));
  // Clearing the fault lets the batch retry read the page at 160 in full, recovering 40 records
  // (160..199). Of these, only 160 was missing, and the listing below shows no duplicates.
  feed->clear_faults();
  EXPECT_EQ(result("retry_all_archive_skips", {{"intervalMs", 2000}}),
            json::parse(R"({"total":1,"recovered":1,"failed":0,"recoveredRecords":40})"));
  skips = result("list_archive_skips");
  ASSERT_EQ(skips.size(), 1u);
  // The count includes both retries, the failed single one and the successful batch.
  EXPECT_EQ(skips[0]["retryCount"], 2);
  EXPECT_EQ(skips[0]["recoveredRecords"], 40);
  EXPECT_NE(skips[0]["resolvedAt"], nullptr);
  EXPECT_EQ(skips[0]["resolvedAt"], skips[0]["lastRetryAt"]);
  EXPECT_EQ(result("get_archive_progress")["skipped"], 0);
  // Thirteen requests: the run's eleven plus one at 160 for each of the two retries.
  EXPECT_EQ(feed->offsets().size(), 13u);
  EXPECT_EQ(feed->offsets().back(), kFailingOffset);

  // Listing and counting: every post in its category, with its likes and comments.
  expect_category("self", own_posts);
  expect_category("other", posts_where([](std::int64_t i) { return category_of(i) == "other"; }));
  expect_category("guestbook", posts_where([](std::int64_t i) { return category_of(i) == "guestbook"; }));
  // ids holds position 160 only because the "self" listing above now includes it.
  const json single = result("get_archived_feed", {{"id", ids.at(kFailingOffset)}});
  EXPECT_EQ(single, expected_dynamic(kFailingOffset, ids.at(kFailingOffset)));

  // The media timeline: the pictures and videos of own and others' posts, oldest first.
  json expected_media = json::array();
  // std::greater makes the set descending, matching the expected "years" array. Years are computed
  // in the local time zone, so the expectation follows the zone the test runs in.
  std::set<int, std::greater<int>> years;
  // Guestbook entries are left out of the timeline. The 312 remaining posts give 312 photos plus
  // 20 videos, 332 items.
  for (std::int64_t post : posts_where([](std::int64_t i) { return category_of(i) != "guestbook"; })) {
    const std::string id = std::to_string(ids.at(post)), n = std::to_string(post);
    const Person author = author_of(post);
    const json common = {{"dynamicId", ids.at(post)},
                         {"publishedAt", time_of(post)},
                         {"authorUin", author.uin},
                         {"authorName", author.nickname},
                         {"content", content_of(post)}};
    json photo = {{"key", id + "-photo-0"},
                  {"mediaType", "photo"},
                  {"pictureIndex", 0},
                  {"url", media + "/feed-pic/" + n + "-0.png"},
                  {"coverUrl", nullptr}};
    // The fields shared by every item of one post are merged into each one.
    photo.update(common);
    expected_media.push_back(photo);
    if (has_video(post)) {
      json video = {{"key", id + "-video"},
                    {"mediaType", "video"},
                    {"pictureIndex", nullptr},
                    {"url", media + "/feed-video/" + n + ".mp4"},
                    {"coverUrl", media + "/feed-pic/" + n + "-cover.png"}};
      video.update(common);
      expected_media.push_back(video);
    }
    const std::time_t t = time_of(post);
    std::tm local{};
    localtime_r(&t, &local);
    years.insert(local.tm_year + 1900);
  }
  json media_items = json::array();
  // The loop runs one step past the end so that the last slice proves nothing follows. For 332
  // items it reads offsets 0 to 360, seven slices, the last one empty.
  for (std::uint32_t offset = 0; offset < expected_media.size() + 60; offset += 60) {
    const json slice = result("list_archived_media", {{"limit", 60}, {"offset", offset}});
    ASSERT_EQ(slice["total"], expected_media.size());
    ASSERT_EQ(slice["years"], json(std::vector<int>(years.begin(), years.end())));
    for (const json& item : slice["items"]) media_items.push_back(item);
  }
  ASSERT_EQ(media_items.size(), expected_media.size());
  for (std::size_t k = 0; k < media_items.size(); ++k) EXPECT_EQ(media_items[k], expected_media[k]) << "item " << k;

  // A picture copied to the local folder on first sight, answered from there afterwards.
  const json picture = result("load_archived_image", {{"id", ids.at(0)}, {"pictureIndex", 0}});
  // The answer is the path of the local copy, not the remote address.
  const std::filesystem::path copy = picture.get<std::string>();
  EXPECT_EQ(copy, host.data_dir() / "images" / kOwner / (std::to_string(ids.at(0)) + "-0.png"));
  std::ifstream copy_in(copy, std::ios::binary);
  // The copy must hold exactly the bytes the fake origin serves for pictures.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy_in), {}), testing::kFakeQrPng);
  // Each item has one picture, so index 1 has no stored address to copy from.
  EXPECT_EQ(call("load_archived_image", {{"id", ids.at(0)}, {"pictureIndex", 1}}).error(),
            "该图片没有保存可用的 QQ 地址");

  // The overview totals.
  const std::int64_t posts = static_cast<std::int64_t>(posts_where([](std::int64_t) { return true; }).size());
  json overview = result("get_archive_overview");
  // The database size varies from run to run, so it is checked only for being positive and then
  // removed before comparing.
  EXPECT_GT(overview["databaseBytes"].get<std::uint64_t>(), 0u);
  overview.erase("databaseBytes");
  EXPECT_EQ(overview, (json{{"dynamics", posts},
                            {"pictures", posts},
                            {"comments", count_kind(Kind::Comment)},
                            {"likes", count_kind(Kind::Like)}}));

  // Interactors and the ranking: the likers and commenters, never the owner or the visitor.
  std::map<std::string, json> people;
  // Expected interactors come from events alone. The owner and the guestbook visitor only author
  // posts, so they never appear.
  for (std::int64_t i = 0; i < kItems; ++i) {
    if (is_post(i)) continue;
    const bool like = kind_of(i) == Kind::Like;
    const Person who = like ? liker_of(i) : commenter_of(i);
    json& p = people[who.uin];
    if (p.is_null())
      p = {{"uin", who.uin}, {"nickname", who.nickname}, {"likes", 0}, {"comments", 0}, {"total", 0}, {"lastAt", 0}};
    p[like ? "likes" : "comments"] = p[like ? "likes" : "comments"].get<int>() + 1;
    p["total"] = p["total"].get<int>() + 1;
    // lastAt is the newest event, which is the smallest position: liker 20000 is last seen at
    // time_of(3).
    p["lastAt"] = std::max(p["lastAt"].get<std::int64_t>(), time_of(i));
  }
  json interactors = result("list_interactors");
  ASSERT_EQ(interactors.size(), people.size());
  // Only non-increasing totals are checked. Ties, such as the four likers with 10, may come in any
  // order, so entries are matched by uin.
  for (std::size_t k = 1; k < interactors.size(); ++k)
    EXPECT_GE(interactors[k - 1]["total"], interactors[k]["total"]) << "ordered by count, largest first";
  for (const json& person : interactors) EXPECT_EQ(person, people[person["uin"].get<std::string>()]);
  const json ranking = result("get_interaction_ranking", {{"limit", 3}});
  ASSERT_EQ(ranking.size(), 3u);
  for (std::size_t k = 0; k < ranking.size(); ++k) {
    const json& p = people[ranking[k]["uin"].get<std::string>()];
    EXPECT_EQ(ranking[k], (json{{"uin", p["uin"]},
                                {"nickname", p["nickname"]},
                                {"interactions", p["total"]},
                                {"likes", p["likes"]},
                                {"comments", p["comments"]}}));
  }
  EXPECT_EQ(ranking[0]["uin"], "30000");  // 14 comments; the two other commenters have 13, every liker 10
  // Third place is a commenter with 13, ahead of every liker with 10.
  EXPECT_EQ(ranking[2]["interactions"], 13);

  // The export: the whole category, and two chosen posts of it.
  const std::string document = result("export_archived_html", {{"category", "self"}});
  // Counts the cards by repeated find, each search starting one character after the previous hit.
  auto cards = [](const std::string& html) {
    std::size_t n = 0;
    for (auto at = html.find("<article class=\"card\">"); at != std::string::npos;
         at = html.find("<article class=\"card\">", at + 1))
      ++n;
    return n;
  };
  // There are 272 cards, one per own post.
  EXPECT_EQ(cards(document), own_posts.size());
  for (std::int64_t post : own_posts) {
    EXPECT_NE(document.find(">" + content_of(post) + "<"), std::string::npos) << post;
    // For post 0, kind_of(-1) gives Own because -1 % 10 is -1 in C++, so no comment is looked for.
    if (kind_of(post - 1) == Kind::Comment) {
      EXPECT_NE(document.find("第 " + std::to_string(post - 1) + " 条评论：拍得真好 &lt;看&gt;"), std::string::npos)
          << post;
      EXPECT_NE(document.find(commenter_of(post - 1).nickname), std::string::npos);
    }
  }
  // Position 5 is a post by another author.
  EXPECT_EQ(document.find(content_of(5)), std::string::npos) << "another's post is not in the own category";
  const std::string chosen =
      result("export_archived_html", {{"category", "self"}, {"ids", {ids.at(8), ids.at(kFailingOffset)}}});
  EXPECT_EQ(cards(chosen), 2u);
  // Position 160 is older than 8, so its card must come first.
  EXPECT_LT(chosen.find(">" + content_of(kFailingOffset) + "<"), chosen.find(">" + content_of(8) + "<"))
      << "oldest first";
  // Only the two chosen posts appear; post 0 is outside the selection.
  EXPECT_EQ(chosen.find(">" + content_of(0) + "<"), std::string::npos);

  // Deleting three posts takes their likes and comments with them.
  EXPECT_EQ(result("delete_archived_feeds", {{"ids", {ids.at(4), ids.at(8), ids.at(kFailingOffset)}}}), 3);
  // Post 4's like (event 3, uin 20000) and post 8's comment (event 7, uin 30000) go with the
  // posts. Post 160 carries neither, so one like and one comment disappear.
  auto own_after_delete = own_posts;
  std::erase_if(own_after_delete, [](std::int64_t i) { return i == 4 || i == 8 || i == kFailingOffset; });
  expect_category("self", own_after_delete);
  EXPECT_EQ(call("get_archived_feed", {{"id", ids.at(8)}}).error(), "原始动态不存在或已删除");
  overview = result("get_archive_overview");
  EXPECT_EQ(overview["dynamics"], posts - 3);
  EXPECT_EQ(overview["likes"], count_kind(Kind::Like) - 1);
  EXPECT_EQ(overview["comments"], count_kind(Kind::Comment) - 1);
  interactors = result("list_interactors");
  for (const json& person : interactors) {
    json expected = people[person["uin"].get<std::string>()];
    if (person["uin"] == liker_of(3).uin) expected["likes"] = expected["likes"].get<int>() - 1;
    if (person["uin"] == commenter_of(7).uin) expected["comments"] = expected["comments"].get<int>() - 1;
    if (person["uin"] == liker_of(3).uin || person["uin"] == commenter_of(7).uin)
      expected["total"] = expected["total"].get<int>() - 1;
    // Events 3 and 7 were the newest for 20000 and 30000. Deleting them moves those two lastAt
    // values back, so lastAt is left out of the comparison.
    expected.erase("lastAt");
    json seen = person;
    seen.erase("lastAt");
    EXPECT_EQ(seen, expected);
  }

  // Clearing the archive empties it but keeps the skip records.
  EXPECT_EQ(result("clear_archived_feeds"), posts - 3);
  // The clear answered 317, the 320 posts less the three deleted.
  for (const char* category : {"self", "other", "guestbook"}) {
    EXPECT_EQ(result("count_archived_feeds", {{"category", category}}), 0) << category;
    EXPECT_EQ(result("list_archived_feeds", {{"limit", 20}, {"offset", 0}, {"category", category}}), json::array());
  }
  overview = result("get_archive_overview");
  overview.erase("databaseBytes");
  EXPECT_EQ(overview, (json{{"dynamics", 0}, {"pictures", 0}, {"comments", 0}, {"likes", 0}}));
  EXPECT_EQ(result("list_interactors"), json::array());
  EXPECT_EQ(result("list_archived_media", {{"limit", 60}, {"offset", 0}})["total"], 0);
  // The skip record survives the clear. Because it is resolved, clearing resolved skips removes
  // exactly that one.
  EXPECT_EQ(result("list_archive_skips").size(), 1u);
  EXPECT_EQ(result("clear_resolved_archive_skips"), 1);
  EXPECT_EQ(result("list_archive_skips"), json::array());

  // Deleting all data: the database, the picture copies and the session are gone.
  EXPECT_EQ(result("delete_all_app_data"), nullptr);
  // After deleting all data, the database file and the folder of picture copies no longer exist.
  EXPECT_FALSE(std::filesystem::exists(host.data_dir() / "tessaloom.sqlite3"));
  EXPECT_FALSE(std::filesystem::exists(host.data_dir() / "images"));
  // The session goes with the data, so status falls back to loggedOut and progress to its idle
  // answer.
  EXPECT_EQ(result("get_login_status")["status"], "loggedOut");
  EXPECT_EQ(result("get_archive_progress"),
            json::parse(R"({"status":"idle","pages":0,"fetched":0,"saved":0,"skipped":0,"message":"尚未开始归档",)"
                        R"("retryAt":null,"batchRetry":null})"));
  // Without a session, reading the archive fails with the not-signed-in message rather than an
  // empty list.
  EXPECT_EQ(call("list_archived_feeds", {{"limit", 20}, {"offset", 0}, {"category", "self"}}).error(),
            "尚未登录 QQ 空间");
}

}  // namespace
}  // namespace tessaloom
