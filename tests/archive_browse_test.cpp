/*
 * Checks the archive browsing commands over archives built by a real archive run, which pulls a
 * fake feed whose items are patched per test. The commands covered are list, count, get, and the
 * media timeline. `BrowseArchive` signs the owner in and runs the archive in its constructor. Its
 * helpers then call commands through the test app or edit the SQLite file directly, to make rows
 * the feed cannot produce. The tests check several things: category splits, how events are merged
 * into their post, the media counts stored at ingest and recounted on open, ordering and limit
 * clamps, refusals before any session or database access, isolation by owner, handling of mistyped
 * columns, and media years in the process's local time zone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>

#include <SQLiteCpp/Statement.h>

#include "app/archive_commands.h"
#include "archive/archive_run.h"
#include "archive/database.h"
#include "archive/page_store.h"
#include "support/fake_feed.h"

namespace tessaloom {
namespace {

using nlohmann::json;
using testing::FakeFeed;
using testing::FakeFeedOptions;
using testing::FakeQzoneServer;
using testing::TestApp;

const std::string kOwner = "10001";
constexpr std::int64_t kBase = 1'749'990'000;  // the fake feed's newest item time
// Items are one hour apart going back from kBase, so item 3 is published at kBase - 10800.
std::int64_t time_of(std::int64_t index) { return kBase - index * 3'600; }

// What to change in one item of the fake feed. With `event_of`, the item is an event (a like,
// a comment) on the post of item `event_of`: it carries that post's original block, as the feed
// repeats a post with every event on it.
struct ItemChange {
  // Applied with merge_patch, so nested objects are merged member by member and a null member
  // removes that member.
  json patch = json::object();
  std::optional<std::int64_t> event_of;
};

// Wraps picture elements in the picdata.pic block a post's original carries.
json pictures(const std::vector<json>& elements) { return {{"picdata", {{"pic", elements}}}}; }
// Here photourl is an object keyed "0"; the media-count test also writes it as an array, and both
// shapes yield a URL.
json photo(const std::string& url) { return {{"photourl", {{"0", {{"url", url}}}}}}; }
json actor(const std::string& uin, const std::string& nickname) {
  return {{"user", {{"uin", uin}, {"nickname", nickname}}}};
}
// subid 217 is the event type of a like; the mistyped-column test below selects likes by
// event_type=217.
ItemChange like_of(std::int64_t post, const std::string& uin, const std::string& nickname) {
  return {{{"comm", {{"subid", 217}}}, {"userinfo", actor(uin, nickname)}}, post};
}
// The comment sits in the event's own original.cell_comment. After merge_patch, this is added next
// to the post's copied original block, which keeps its pictures.
ItemChange comment_event(std::int64_t post, int subid, const std::string& uin, const std::string& summary,
                         const json& cell_comment) {
  return {{{"comm", {{"subid", subid}}},
           {"userinfo", actor(uin, "评论者" + uin)},
           {"summary", {{"summary", summary}}},
           {"original", {{"cell_comment", cell_comment}}}},
          post};
}

// An archive filled by a real archive run over a fake feed of `items` items, item i changed by
// changes[i], with the owner signed in.
struct BrowseArchive {
  // The init list follows the declaration order at the bottom. `changes` is filled before `feed`
  // can call decorate, and `server` exists before `feed` and `t` use it. The owner is signed in
  // before the run, and the run must end Completed for the fixture to be usable.
  explicit BrowseArchive(std::map<std::int64_t, ItemChange> changes_in, std::int64_t items, std::int64_t page_size = 10)
      : changes(std::move(changes_in)),
        feed(server, FakeFeedOptions{.items = items,
                                     .page_size = page_size,
                                     .decorate = [this](std::int64_t i, json& item) { decorate(i, item); }}),
        t(server.endpoints()) {
    testing::sign_in_as(t, kOwner);
    auto run = start_feed_archive(archive_run_states(t.app), 0);
    EXPECT_TRUE(run && run->status == ArchiveStatus::Completed) << (run ? run->message : run.error());
  }

  // Items without a change are left as the fake feed makes them. For an event, the post's original
  // is copied first, so the patch can add to it without losing the post's blocks.
  void decorate(std::int64_t index, json& item) const {
    const auto change = changes.find(index);
    if (change == changes.end()) return;
    if (change->second.event_of) item["original"] = feed.item(*change->second.event_of)["original"];
    item.merge_patch(change->second.patch);
  }

  // The row id of the post of item `index`.
  std::int64_t id_of(std::int64_t index) {
    auto db = t.app.store.open();
    SQLite::Statement query(**db, "SELECT id FROM archive_dynamics WHERE owner_uin=?1 AND cell_id=?2");
    query.bind(1, kOwner);
    query.bind(2, "cell" + std::to_string(index));
    EXPECT_TRUE(query.executeStep()) << index;
    return query.getColumn(0).getInt64();
  }
  // Reads the first column of the first row as an integer; used to inspect stored counts directly.
  std::int64_t integer(const std::string& sql) {
    auto db = t.app.store.open();
    SQLite::Statement query(**db, sql);
    EXPECT_TRUE(query.executeStep()) << sql;
    return query.getColumn(0).getInt64();
  }
  void exec(const std::string& sql) {
    auto db = t.app.store.open();
    (*db)->exec(sql);
  }

  // On success returns the parsed answer body. On a refusal it records a failure and returns a
  // null json, so the checks that follow fail instead of crashing.
  json answer(const std::string& command, json args) {
    auto answer = t.call(command, std::move(args));
    EXPECT_TRUE(answer && answer->ok) << command << ": " << (answer ? answer->body : "no answer");
    return answer && answer->ok ? json::parse(answer->body) : json();
  }
  // Returns the refusal text; an unexpected success is recorded as a failure and its body
  // returned.
  std::string refusal(const std::string& command, json args) {
    auto answer = t.call(command, std::move(args));
    EXPECT_TRUE(answer && !answer->ok) << command << " answered " << (answer ? answer->body : "nothing");
    return answer ? answer->body : "";
  }
  json list(const std::string& category, std::uint32_t limit = 50, std::uint32_t offset = 0) {
    return answer("list_archived_feeds", {{"limit", limit}, {"offset", offset}, {"category", category}});
  }
  // A null year asks for every year.
  json media(std::uint32_t limit = 60, std::uint32_t offset = 0, json year = nullptr) {
    return answer("list_archived_media", {{"limit", limit}, {"offset", offset}, {"year", year}});
  }

  std::map<std::int64_t, ItemChange> changes;
  FakeQzoneServer server;
  FakeFeed feed;
  TestApp t;
};

std::vector<std::string> contents(const json& dynamics) {
  std::vector<std::string> out;
  for (const auto& d : dynamics) out.push_back(d["content"].get<std::string>());
  return out;
}

// ---- a small archive with events ----------------------------------------------------------------

// Item 3 is the owner's post with pictures and a video, liked (item 0) and commented twice on the
// same comment (items 1 and 2); item 5 a plain post with a like (item 4); item 6 a guestbook entry
// with a picture; item 7 another author's post with a picture.
std::map<std::int64_t, ItemChange> small_archive() {
  const std::int64_t commented = time_of(3) + 60;
  const json first_reply = {
      {"content", "第一条回复"}, {"date", commented + 60}, {"user", {{"uin", "20004"}, {"nickname", "丁"}}}};
  const json second_reply = {{"content", "第二条回复"}, {"date", commented + 30}, {"user", {{"uin", "20005"}}}};
  const json main = {
      {"commentid", 7}, {"user", {{"uin", 20002}, {"nickname", "乙"}}}, {"content", "好看"}, {"date", commented}};
  json earlier = main, later = main;
  earlier["replys"] = json::array({first_reply});
  later["replys"] = json::array({second_reply, first_reply});
  return {
      {0, like_of(3, "20003", "丙")},
      {1, comment_event(3, 2, "20002", "好看", {{"main_comment", later}})},
      {2, comment_event(3, 311, "20002", "好看", {{"main_comment", earlier}})},
      {3,
       {{{"original",
          {{"cell_pic",
            pictures({photo("//p.example/3/0"), {{"photourl", json::object()}}, photo("https://p.example/3/2")})},
           {"cell_video", {{"videourl", "https://v.example/3"}, {"coverurl", {{{"url", "https://c.example/3"}}}}}}}}}}},
      {4, like_of(5, "20001", "甲")},
      {6, {{{"original", {{"cell_comm", {{"appid", 334}}}, {"cell_pic", pictures({photo("https://p.example/6")})}}}}}},
      {7,
       {{{"original",
          {{"cell_userinfo", actor("30003", "别人")}, {"cell_pic", pictures({photo("https://p.example/7")})}}}}}},
  };
}

// Item 5 is older than item 3 (time_of grows smaller with the index), so oldest first puts it
// first.
TEST(ArchiveBrowsing, ListsACategoryOldestFirstWithItsEventsMerged) {
  BrowseArchive a(small_archive(), 8);
  const json self = a.list("self");
  ASSERT_EQ(self.size(), 2u);
  EXPECT_EQ(contents(self), (std::vector<std::string>{"第 5 条说说", "第 3 条说说"}));

  const json& plain = self[0];
  EXPECT_EQ(plain["likeCount"], 1);
  EXPECT_EQ(plain["likes"], json::parse(R"([{"uin":"20001","nickname":"甲"}])"));
  EXPECT_EQ(plain["comments"], json::array());

  const json& post = self[1];
  EXPECT_EQ(post["id"], a.id_of(3));
  EXPECT_EQ(post["cellId"], "cell3");
  EXPECT_EQ(post["publishedAt"], time_of(3));
  EXPECT_EQ(post["authorUin"], kOwner);
  EXPECT_EQ(post["authorName"], "测试用户");
  EXPECT_EQ(post["pictureUrls"], json::parse(R"(["https://p.example/3/0","https://p.example/3/2"])"));
  EXPECT_EQ(post["videoUrl"], "https://v.example/3");
  EXPECT_EQ(post["videoUrls"], json::parse(R"(["https://v.example/3"])"));
  EXPECT_EQ(post["videoCoverUrl"], "https://c.example/3");
  EXPECT_EQ(post["likeCount"], 1);
  EXPECT_EQ(post["likes"], json::parse(R"([{"uin":"20003","nickname":"丙"}])"));
  EXPECT_EQ(post["commentCount"], 2);  // two event rows, one comment
  const std::int64_t commented = time_of(3) + 60;
  EXPECT_EQ(
      post["comments"],
      json::parse(
          R"([{"uin":"20002","nickname":"乙","content":"好看","createdAt":)" + std::to_string(commented) +
          R"(,"replies":[{"uin":"20005","nickname":null,"replyToUin":null,"replyToNickname":null,"content":"第二条回复","createdAt":)" +
          std::to_string(commented + 30) +
          R"(},{"uin":"20004","nickname":"丁","replyToUin":null,"replyToNickname":null,"content":"第一条回复","createdAt":)" +
          std::to_string(commented + 60) + "}]}]"));
  // Members in the record's order.
  std::vector<std::string> keys;
  // nlohmann::json keeps members sorted, so only ordered_json, which keeps members as sent, can
  // show the order the command writes.
  const auto ordered = nlohmann::ordered_json::parse(
      a.t.call("list_archived_feeds", {{"limit", 1}, {"offset", 0}, {"category", "self"}})->body);
  for (const auto& [key, value] : ordered[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "cellId", "publishedAt", "content", "authorUin", "authorName",
                                            "pictureUrls", "videoUrl", "videoUrls", "videoCoverUrl", "likeCount",
                                            "commentCount", "likes", "comments"}));

  EXPECT_EQ(contents(a.list("other")), std::vector<std::string>{"第 7 条说说"});
  EXPECT_EQ(a.list("guestbook").size(), 1u);
  EXPECT_EQ(a.answer("count_archived_feeds", {{"category", "self"}}), 2);
  EXPECT_EQ(a.answer("count_archived_feeds", {{"category", "other"}}), 1);
  EXPECT_EQ(a.answer("count_archived_feeds", {{"category", "guestbook"}}), 1);
}

TEST(ArchiveBrowsing, SingleDynamicIsTheListedRecord) {
  BrowseArchive a(small_archive(), 8);
  EXPECT_EQ(a.answer("get_archived_feed", {{"id", a.id_of(3)}}), a.list("self")[1]);
  const json guestbook = a.answer("get_archived_feed", {{"id", a.id_of(6)}});
  EXPECT_EQ(guestbook["pictureUrls"], json::parse(R"(["https://p.example/6"])"));
  // An id with no row is refused with the same text another owner's id gets below.
  EXPECT_EQ(a.refusal("get_archived_feed", {{"id", 999999}}), "原始动态不存在或已删除");
}

TEST(ArchiveBrowsing, MediaTimelineOfOwnAndOthersPosts) {
  BrowseArchive a(small_archive(), 8);
  const std::string post = std::to_string(a.id_of(3));
  const std::string other = std::to_string(a.id_of(7));
  // The total is 4: post 3's two pictures and its video, plus item 7's picture. Item 6's guestbook
  // picture is not in the timeline. The oldest post comes first, and a post's pictures come before
  // its video.
  const json page = a.media();
  EXPECT_EQ(page["total"], 4);
  EXPECT_EQ(page["years"], json::array({2025}));
  std::vector<std::string> keys;
  for (const auto& item : page["items"]) keys.push_back(item["key"]);
  EXPECT_EQ(keys,
            (std::vector<std::string>{other + "-photo-0", post + "-photo-0", post + "-photo-1", post + "-video"}));
  // pictureIndex counts kept pictures: the original's third element, after the URL-less one is
  // dropped, is photo 1 with URL p.example/3/2.
  EXPECT_EQ(
      page["items"][2],
      json::parse(
          R"({"key":")" + post + R"(-photo-1","dynamicId":)" + post +
          R"(,"mediaType":"photo","pictureIndex":1,"url":"https://p.example/3/2","coverUrl":null,"publishedAt":)" +
          std::to_string(time_of(3)) + R"(,"authorUin":"10001","authorName":"测试用户","content":"第 3 条说说"})"));
  EXPECT_EQ(page["items"][3]["mediaType"], "video");
  EXPECT_EQ(page["items"][3]["pictureIndex"], nullptr);
  EXPECT_EQ(page["items"][3]["url"], "https://v.example/3");
  EXPECT_EQ(page["items"][3]["coverUrl"], "https://c.example/3");

  const json slice = a.media(2, 1);
  ASSERT_EQ(slice["items"].size(), 2u);
  EXPECT_EQ(slice["items"][0]["key"], post + "-photo-0");
  EXPECT_EQ(slice["total"], 4);
  EXPECT_EQ(a.media(0, 3)["items"].size(), 1u);  // limit 0 gives one item
  // An offset past the end gives no items, but the total still counts every match.
  EXPECT_EQ(a.media(60, 4)["items"], json::array());
  EXPECT_EQ(a.media(60, 4)["total"], 4);
  // A year filter narrows items and total, but years still lists every year that has media.
  const json none = a.media(60, 0, 2019);
  EXPECT_EQ(none["items"], json::array());
  EXPECT_EQ(none["total"], 0);
  EXPECT_EQ(none["years"], json::array({2025}));
  EXPECT_EQ(a.media(60, 0, 2025)["total"], 4);
}

// ---- the stored media counts the timeline reads ------------------------------------------------

TEST(MediaCounts, TheIngestCountsWhatItStores) {
  BrowseArchive a(small_archive(), 8);
  // photos*10+video packs both counts into one number: 21 is two photos and one video, and 10 is
  // one photo and no video.
  EXPECT_EQ(a.integer("SELECT media_photos*10+media_video FROM archive_dynamics WHERE cell_id='cell3'"), 21);
  EXPECT_EQ(a.integer("SELECT media_photos*10+media_video FROM archive_dynamics WHERE cell_id='cell5'"), 0);
  EXPECT_EQ(a.integer("SELECT media_photos*10+media_video FROM archive_dynamics WHERE cell_id='cell7'"), 10);
}

TEST(MediaCounts, ABlockWrittenWithoutItsCountIsCountedOnOpen) {
  BrowseArchive a(small_archive(), 8);
  // Cell 3 gets one picture, with photourl as an array, and a video whose videourl is a number.
  // Cell 5 gets a real video. The count columns are cleared so that the next open must count them.
  a.exec(
      "UPDATE archive_dynamics SET pictures_json='{\"picdata\":{\"pic\":[{\"photourl\":[{\"url\":\"https://n/1\"}]}]}}',"
      "video_json='{\"videourl\":5}',media_photos=NULL,media_video=NULL WHERE cell_id='cell3'");
  a.exec(
      "UPDATE archive_dynamics SET video_json='{\"videourl\":\"https://n/v\"}',media_video=NULL WHERE cell_id='cell5'");
  const json page = a.media();
  // The total is 3 in oldest-first order: item 7's photo, cell 5's new video, then cell 3's one
  // photo. The numeric videourl is not counted, so cell 3 now stores 10.
  EXPECT_EQ(page["total"], 3);
  std::vector<std::string> urls;
  for (const auto& item : page["items"]) urls.push_back(item["url"]);
  EXPECT_EQ(urls, (std::vector<std::string>{"https://p.example/7", "https://n/v", "https://n/1"}));
  EXPECT_EQ(a.integer("SELECT media_photos*10+media_video FROM archive_dynamics WHERE cell_id='cell3'"), 10);
}

TEST(MediaCounts, RowsWithoutCountsAreCountedOnOpen) {
  BrowseArchive a(small_archive(), 8);
  const json before = a.media();
  // Clearing every count must change nothing in the timeline, and reopening writes the counts back
  // (21 for cell 3).
  a.exec("UPDATE archive_dynamics SET media_photos=NULL,media_video=NULL");
  EXPECT_EQ(a.media(), before);
  EXPECT_EQ(a.integer("SELECT media_photos*10+media_video FROM archive_dynamics WHERE cell_id='cell3'"), 21);
}

TEST(MediaCounts, WhileAWriterHoldsTheFileUncountedRowsAreReadInstead) {
  BrowseArchive a(small_archive(), 8);
  const json before = a.media(2, 1);
  a.exec("UPDATE archive_dynamics SET media_photos=NULL,media_video=NULL");
  // A second connection with BEGIN IMMEDIATE holds the write lock, so the counts cannot be stored.
  // The page must still match, read from the blocks themselves, and every count stays NULL.
  SQLite::Database writer((a.t.root / "data" / kArchiveDatabaseFile).string(), SQLite::OPEN_READWRITE);
  writer.exec("BEGIN IMMEDIATE");
  EXPECT_EQ(a.media(2, 1), before);
  EXPECT_EQ(a.integer("SELECT COUNT(*) FROM archive_dynamics WHERE media_photos IS NULL"),
            a.integer("SELECT COUNT(*) FROM archive_dynamics"))
      << "nothing counted";
  // Ending the transaction releases the lock before the fixture is torn down.
  writer.exec("ROLLBACK");
}

// ---- order and clamps -------------------------------------------------------------------------

TEST(ArchiveBrowsing, OrderByTimeThenRowIdAndLimitClamps) {
  // Published at 300, 100, 200 and 200: the two posts of the same second keep their row order.
  std::map<std::int64_t, ItemChange> times;
  // Overrides each item's cell_comm.time, so the publish order no longer follows the index.
  for (auto [index, time] : {std::pair{0, 300}, {1, 100}, {2, 200}, {3, 200}})
    times[index] = {{{"original", {{"cell_comm", {{"time", time}}}}}}};
  BrowseArchive a(times, 4);
  EXPECT_EQ(contents(a.list("self", 2, 0)), (std::vector<std::string>{"第 1 条说说", "第 2 条说说"}));
  EXPECT_EQ(contents(a.list("self", 2, 2)), (std::vector<std::string>{"第 3 条说说", "第 0 条说说"}));
  // As in the media timeline, a limit of 0 gives one item.
  EXPECT_EQ(contents(a.list("self", 0, 1)), std::vector<std::string>{"第 2 条说说"});
  EXPECT_EQ(a.list("self", 5, 4), json::array());
  // The largest 32-bit offset gives an empty page rather than an error.
  EXPECT_EQ(a.list("self", 5, 4294967295u), json::array());
  EXPECT_EQ(a.list("other"), json::array());
  EXPECT_EQ(a.answer("count_archived_feeds", {{"category", "other"}}), 0);
}

TEST(ArchiveBrowsing, APageHoldsAtMost200Dynamics) {
  // 201 items in pages of 40. None has media, so the media page is empty while the list and count
  // see all 201.
  BrowseArchive a({}, 201, 40);
  // A limit of 500 is clamped to 200; the 201st post is reached with offset 200.
  EXPECT_EQ(a.list("self", 500).size(), 200u);
  EXPECT_EQ(a.list("self", 500, 200).size(), 1u);
  EXPECT_EQ(a.answer("count_archived_feeds", {{"category", "self"}}), 201);
  EXPECT_EQ(a.media(500)["items"].size(), 0u);
}

// ---- refusals before the database -----------------------------------------------------------

struct CategoryCase {
  std::string name;
  std::string category;
};
// Prints only the case name, so gtest reports show the name rather than the struct's bytes.
void PrintTo(const CategoryCase& c, std::ostream* os) { *os << c.name; }
class InvalidCategory : public ::testing::TestWithParam<CategoryCase> {};

// Nobody is signed in, yet the category error is answered, so the category is checked before the
// session. The cases show matching is case-sensitive, untrimmed, and has no "all".
TEST_P(InvalidCategory, RefusedBeforeTheSession) {
  TestApp t;  // nobody signed in
  for (const char* command : {"list_archived_feeds", "count_archived_feeds"}) {
    auto answer = t.call(command, {{"limit", 10}, {"offset", 0}, {"category", GetParam().category}});
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->body, "无效的归档分类") << command;
  }
}
INSTANTIATE_TEST_SUITE_P(ArchiveBrowsing, InvalidCategory,
                         ::testing::Values(CategoryCase{"Capital", "Self"}, CategoryCase{"TrailingBlank", "self "},
                                           CategoryCase{"Empty", ""}, CategoryCase{"AllIsNoWord", "all"}),
                         [](const auto& info) { return info.param.name; });

// Every browsing command is refused without a session, and the database file is not even created.
TEST(ArchiveBrowsing, EveryCommandNeedsASession) {
  TestApp t;
  const std::pair<const char*, json> calls[] = {
      {"list_archived_feeds", {{"limit", 10}, {"offset", 0}, {"category", "self"}}},
      {"count_archived_feeds", {{"category", "guestbook"}}},
      {"get_archived_feed", {{"id", 1}}},
      {"list_archived_media", {{"limit", 10}, {"offset", 0}}},
  };
  for (const auto& [command, args] : calls) {
    auto answer = t.call(command, args);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->body, "尚未登录 QQ 空间") << command;
  }
  EXPECT_FALSE(std::filesystem::exists(t.root / "data" / kArchiveDatabaseFile)) << "the database is not opened";
}

// ---- owners -----------------------------------------------------------------------------------

TEST(ArchiveBrowsing, AnotherOwnersRowsAreInvisible) {
  BrowseArchive a(small_archive(), 8);
  // The same posts and events, archived for another account in the same file.
  json items = json::array();
  for (std::int64_t i = 0; i < 8; ++i) items.push_back(a.feed.item(i));
  // Stores the same eight items for owner 20002 straight through the page store, bypassing a run.
  ASSERT_TRUE(store_feed_page(a.t.store, a.t.clock, "20002", items, std::nullopt, false));
  std::int64_t foreign = 0;
  {
    auto db = a.t.app.store.open();
    SQLite::Statement others(**db, "SELECT id FROM archive_dynamics WHERE owner_uin='20002' AND cell_id='cell3'");
    ASSERT_TRUE(others.executeStep());
    foreign = others.getColumn(0).getInt64();
  }

  // The owner's likes, comments and media are not doubled by 20002's copies of the same cells.
  const json self = a.list("self");
  EXPECT_EQ(self.size(), 2u);
  EXPECT_EQ(self[1]["likeCount"], 1);
  EXPECT_EQ(self[1]["commentCount"], 2);
  EXPECT_EQ(self[1]["likes"].size(), 1u);
  EXPECT_EQ(a.list("other").size(), 1u);  // for 20002, the owner's own posts are others' posts
  EXPECT_EQ(a.answer("count_archived_feeds", {{"category", "other"}}), 1);
  EXPECT_EQ(a.media()["total"], 4);
  // The other owner's row id is refused with the not-found text.
  EXPECT_EQ(a.refusal("get_archived_feed", {{"id", foreign}}), "原始动态不存在或已删除");

  testing::sign_in_as(a.t, "20002");
  EXPECT_EQ(a.answer("get_archived_feed", {{"id", foreign}})["commentCount"], 2);
  // For 20002, items 3 and 5 (by 10001) and item 7 (by 30003) are all others' posts, giving 3.
  EXPECT_EQ(a.answer("count_archived_feeds", {{"category", "other"}}), 3);
}

// ---- rows the feed cannot produce ---------------------------------------------------------------

TEST(ArchiveBrowsing, AWronglyTypedEventColumnDropsOnlyThatEntry) {
  BrowseArchive a(small_archive(), 8);
  // A blob actor name on the like row and a text event time on the 311 row make just those entries
  // unreadable.
  a.exec("UPDATE archive_feeds SET actor_name=X'00' WHERE event_type=217 AND cell_id='cell3'");
  a.exec("UPDATE archive_feeds SET event_time='soon' WHERE event_type=311 AND cell_id='cell3'");
  const json post = a.answer("get_archived_feed", {{"id", a.id_of(3)}});
  // The counts stay at 1 and 2 while the likes list drops its only entry, so counts and entries
  // are read separately.
  EXPECT_EQ(post["likeCount"], 1);
  EXPECT_EQ(post["likes"], json::array());
  EXPECT_EQ(post["commentCount"], 2);
  ASSERT_EQ(post["comments"].size(), 1u);
  EXPECT_EQ(post["comments"][0]["replies"].size(), 2u);  // the type-2 row alone holds both replies
  EXPECT_EQ(a.list("self")[1], post);
}

TEST(ArchiveBrowsing, AWronglyTypedDynamicColumnFailsTheCommand) {
  BrowseArchive a(small_archive(), 8);
  // A blob in the post's own author_name fails the whole listing, naming the column (6) and its
  // name.
  a.exec("UPDATE archive_dynamics SET author_name=X'E794B2' WHERE cell_id='cell5'");
  EXPECT_EQ(a.refusal("list_archived_feeds", {{"limit", 10}, {"offset", 0}, {"category", "self"}}),
            "读取归档记录失败：第 6 列（author_name）不是文本");
  EXPECT_EQ(a.refusal("get_archived_feed", {{"id", a.id_of(5)}}), "读取原始动态失败：第 6 列（author_name）不是文本");
  // Other posts can still be fetched one by one.
  EXPECT_EQ(a.answer("get_archived_feed", {{"id", a.id_of(3)}})["likeCount"], 1);
  EXPECT_EQ(a.media()["total"], 4) << "the broken post has no media block";

  // Once cell 5 has a video block, the media query reads its row, and the text in published_at
  // fails it, naming column 1.
  a.exec("UPDATE archive_dynamics SET video_json='{}', published_at='later' WHERE cell_id='cell5'");
  EXPECT_EQ(a.refusal("list_archived_media", {{"limit", 10}, {"offset", 0}}),
            "读取媒体记录失败：第 1 列（published_at）不是整数");
}

TEST(ArchiveBrowsing, InvalidUtf8IsAnsweredReplaced) {
  BrowseArchive a(small_archive(), 8);
  // The stored bytes are 'a', 0xFF and 'b'. 0xFF is not valid UTF-8 and comes back as U+FFFD (EF
  // BF BD) in both the single post and the media item.
  a.exec("UPDATE archive_dynamics SET content=CAST(X'61FF62' AS TEXT) WHERE cell_id='cell3'");
  EXPECT_EQ(a.answer("get_archived_feed", {{"id", a.id_of(3)}})["content"],
            "a\xEF\xBF\xBD"
            "b");
  // Media item 1 is post 3's first photo; item 0 is item 7's older photo.
  EXPECT_EQ(a.media()["items"][1]["content"],
            "a\xEF\xBF\xBD"
            "b");
}

// ---- years in local time ----------------------------------------------------------------------

// Sets the process's time zone for the test's lifetime.
class TimeZone {
 public:
  // Keeps any previous TZ so the destructor can put it back, and calls tzset so local-time
  // conversions read the new zone at once.
  explicit TimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~TimeZone() {
    // Without a previous TZ the variable is removed again instead of being left set.
    if (saved_) setenv("TZ", saved_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

struct YearCase {
  std::string name;
  const char* tz;
  std::vector<int> years;
};
void PrintTo(const YearCase& c, std::ostream* os) { *os << c.name; }
class MediaYears : public ::testing::TestWithParam<YearCase> {};

TEST_P(MediaYears, NewYearsEveFallsInTheLocalYear) {
  // 2025-12-31 16:30 UTC is 2026-01-01 00:30 in UTC+8; the other post is from mid-2024.
  constexpr std::int64_t kEve = 1'767'198'600;
  // Item 2's picdata has no pic list and adds no media, so the total is 2.
  std::map<std::int64_t, ItemChange> posts = {
      {0, {{{"original", {{"cell_comm", {{"time", kEve}}}, {"cell_pic", pictures({photo("https://p/eve")})}}}}}},
      {1,
       {{{"original", {{"cell_comm", {{"time", 1'720'000'000}}}, {"cell_video", {{"videourl", "https://v/old"}}}}}}}},
      {2, {{{"original", {{"cell_comm", {{"time", kEve}}}, {"cell_pic", {{"picdata", json::object()}}}}}}}},
  };
  // The zone is set before the archive is built, and because `a` is declared after `zone`, it is
  // destroyed first.
  TimeZone zone(GetParam().tz);
  BrowseArchive a(posts, 3);
  const json page = a.media();
  // Years come newest first. In POSIX TZ syntax "CST-8" means eight hours ahead of UTC, which
  // moves the eve photo into the next year.
  EXPECT_EQ(page["years"], json(GetParam().years));
  EXPECT_EQ(page["total"], 2);
  const json newest = a.media(60, 0, GetParam().years.front());
  ASSERT_EQ(newest["items"].size(), 1u);
  EXPECT_EQ(newest["items"][0]["url"], "https://p/eve");
  // Only under UTC does the 2025 filter hold the eve photo; the 2024 video matches neither newest
  // year.
  EXPECT_EQ(a.media(60, 0, 2025)["total"], GetParam().years.front() == 2025 ? 1 : 0);
}
INSTANTIATE_TEST_SUITE_P(ArchiveBrowsing, MediaYears,
                         ::testing::Values(YearCase{"Utc", "UTC0", {2025, 2024}},
                                           YearCase{"UtcPlus8", "CST-8", {2026, 2024}}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tessaloom
