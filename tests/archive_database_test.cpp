/*
 * Tests the archive store: schema creation and upgrades of older files, the JSON helpers, feed key
 * derivation, page ingestion with its checkpoint counters, and the per-owner page rate limit. Each
 * test builds a TestApp and opens the file through its store; `open` hands back the raw connection
 * so tests can read or alter tables directly. Legacy tests write an older schema with
 * `write_legacy_file` before the first store open, so that open has to migrate the file. Ingest
 * and rate-limit tests share TestApp's clock, which the tests expect to read 1'750'000'000
 * seconds, and advance it to cross window edges.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "archive/database.h"
#include "archive/error_text.h"
#include "archive/ingest.h"
#include "archive/json_text.h"
#include "archive/page_store.h"
#include "support/test_app.h"

namespace tessaloom {
namespace {

using nlohmann::json;
using testing::TestApp;

// Returns the first column of the first row as a 64-bit integer. A query that yields no row fails
// the current test, with the SQL as the message.
std::int64_t scalar(SQLite::Database& db, const std::string& sql) {
  SQLite::Statement s(db, sql);
  EXPECT_TRUE(s.executeStep()) << sql;
  return s.getColumn(0).getInt64();
}

std::string text(SQLite::Database& db, const std::string& sql) {
  SQLite::Statement s(db, sql);
  if (!s.executeStep() || s.getColumn(0).isNull()) return "<null>";
  return s.getColumn(0).getString();
}

// Opens through the app's store rather than a raw connection, so schema setup and migration run.
// On failure it records the error and returns nullptr, so callers check `db` before dereferencing
// it.
ArchiveDatabase open(TestApp& t) {
  auto db = t.app.store.open();
  EXPECT_TRUE(db.ok()) << (db.ok() ? "" : db.error());
  return db.ok() ? std::move(db).value() : nullptr;
}

// A post by `author` with cell id `cell`, as Qzone's feed lists it.
json post(const std::string& cell, const std::string& author, std::int64_t time, json extra = json::object()) {
  // The author's uin is in both `userinfo` and `original.cell_userinfo`, the feed key is "fk_"
  // plus the cell, and appid is 311; tests switch appid to 334 to make a guestbook entry.
  json item = {{"comm", {{"feedskey", "fk_" + cell}, {"time", time}, {"subid", 0}}},
               {"userinfo", {{"user", {{"uin", author}, {"nickname", "作者" + author}}}}},
               {"original",
                {{"cell_id", {{"cellid", cell}}},
                 {"cell_comm", {{"time", time}, {"appid", 311}}},
                 {"cell_summary", {{"summary", "内容 " + cell}}},
                 {"cell_userinfo", {{"user", {{"uin", author}, {"nickname", "作者" + author}}}}}}}};
  // merge_patch merges nested objects and deletes any key whose patch value is null, so `extra`
  // can override or add fields at any depth.
  item.merge_patch(extra);
  return item;
}

TEST(ArchiveDatabase, FreshFileHasTheSchema) {
  TestApp t;
  auto db = open(t);
  ASSERT_TRUE(db);
  for (const char* name :
       {"archive_feeds", "archive_dynamics", "archive_checkpoints", "archive_rate_limits", "archive_skips",
        "idx_archive_feeds_owner_time", "idx_archive_feeds_dynamic_type", "idx_archive_feeds_dynamic_events",
        "idx_archive_dynamics_owner_time", "idx_archive_dynamics_owner_category_time"})
    EXPECT_EQ(scalar(*db, std::string("SELECT COUNT(*) FROM sqlite_master WHERE name='") + name + "'"), 1) << name;
  EXPECT_EQ(text(*db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(scalar(*db, "PRAGMA page_size"), 16384);
  EXPECT_EQ(scalar(*db, "PRAGMA foreign_keys"), 1);
  struct stat info {};
  ASSERT_EQ(stat((t.root / "data").c_str(), &info), 0);
  // Masking with 0777 drops the file-type bits of st_mode, leaving only the permission bits to
  // compare.
  EXPECT_EQ(info.st_mode & 0777, 0700) << "the archive folder is private";
  // A second open of an up-to-date file changes nothing.
  EXPECT_TRUE(t.app.store.open().ok());
}

// Simulates an earlier file by dropping two browsing indexes after a first open; the next open
// must recreate both.
TEST(ArchiveDatabase, AFileOfAnEarlierVersionGetsTheBrowsingIndexes) {
  TestApp t;
  const auto path = t.root / "data" / kArchiveDatabaseFile;
  ASSERT_TRUE(open(t));
  // Released before the raw connection edits the file, so the edit and the following open(t) work
  // on the file as changed.
  release_archive_database_file(path);
  {
    // The scope closes this raw connection before the store reopens the file.
    SQLite::Database earlier(path.string(), SQLite::OPEN_READWRITE);
    earlier.exec("DROP INDEX idx_archive_feeds_dynamic_events; DROP INDEX idx_archive_dynamics_owner_category_time");
  }
  auto db = open(t);
  ASSERT_TRUE(db);
  EXPECT_EQ(scalar(*db,
                   "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('idx_archive_feeds_dynamic_events',"
                   "'idx_archive_dynamics_owner_category_time')"),
            2);
}

// A regular file at the data path makes creating the folder fail, and the error must begin with
// the store's fixed prefix.
TEST(ArchiveDatabase, ReportsAFolderThatCannotBeCreated) {
  TestApp t;
  std::filesystem::create_directories(t.root);
  std::ofstream(t.root / "data") << "a file where the folder should be";
  auto db = t.app.store.open();
  ASSERT_FALSE(db.ok());
  EXPECT_TRUE(db.error().starts_with("无法创建应用数据目录：")) << db.error();
}

// Writes a database directly, bypassing the store, so the first store open sees only `schema` and
// must migrate it.
void write_legacy_file(TestApp& t, const std::string& schema) {
  std::filesystem::create_directories(t.root / "data");
  SQLite::Database legacy((t.root / "data" / kArchiveDatabaseFile).string(),
                          SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  legacy.exec(schema);
}

// The legacy checkpoint table has no pages, fetched or saved columns. After migration they exist
// and sum to 0 for the old row, and its cursor survives.
TEST(ArchiveDatabase, MigratesCheckpointCounters) {
  TestApp t;
  write_legacy_file(
      t,
      "CREATE TABLE archive_checkpoints (owner_uin TEXT PRIMARY KEY, attach_info TEXT NOT NULL, updated_at INTEGER NOT NULL);"
      "INSERT INTO archive_checkpoints VALUES ('1','cursor',5);");
  auto db = open(t);
  ASSERT_TRUE(db);
  EXPECT_EQ(scalar(*db, "SELECT pages+fetched+saved FROM archive_checkpoints WHERE owner_uin='1'"), 0);
  EXPECT_EQ(text(*db, "SELECT attach_info FROM archive_checkpoints"), "cursor");
}

// An archive_feeds table with no archive_dynamics beside it, used to check that open back-fills
// dynamics from raw_json.
constexpr const char* kLegacyFeeds =
    "CREATE TABLE archive_feeds (id INTEGER PRIMARY KEY AUTOINCREMENT, owner_uin TEXT NOT NULL, feed_key TEXT NOT NULL,"
    " cell_id TEXT, event_type INTEGER NOT NULL DEFAULT 0, event_time INTEGER NOT NULL DEFAULT 0, title TEXT, content TEXT,"
    " event_summary TEXT, actor_uin TEXT, actor_name TEXT, original_author_uin TEXT, original_author_name TEXT,"
    " picture_count INTEGER NOT NULL DEFAULT 0, pictures_json TEXT, video_json TEXT, comments_json TEXT,"
    " raw_json TEXT NOT NULL, archived_at INTEGER NOT NULL, UNIQUE(owner_uin, feed_key));";

// Only `raw` is quoted for the SQL literal, by doubling each single quote: it's becomes 'it''s'.
// Owner and key are pasted in as given.
std::string insert_feed(const std::string& owner, const std::string& key, const std::string& raw) {
  std::string quoted;
  for (char c : raw) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return "INSERT INTO archive_feeds(owner_uin,feed_key,raw_json,archived_at) VALUES ('" + owner + "','" + key + "','" +
         quoted + "',1);";
}

// Of five legacy rows, c1 (author 100 = owner) becomes self, c2 (author 200) other and g1 (appid
// 334) guestbook. The unparsable text and the item with no `original` give no dynamic, leaving 3.
TEST(ArchiveDatabase, BackFillsDynamicsFromArchivedFeeds) {
  TestApp t;
  json guestbook = post("g1", "555", 30);
  guestbook["original"]["cell_comm"]["appid"] = 334;
  write_legacy_file(t, std::string(kLegacyFeeds) + insert_feed("100", "a", post("c1", "100", 10).dump()) +
                           insert_feed("100", "b", post("c2", "200", 20).dump()) +
                           insert_feed("100", "c", guestbook.dump()) + insert_feed("100", "d", "not json {") +
                           insert_feed("100", "e", R"({"comm":{"time":1}})"));
  auto db = open(t);
  ASSERT_TRUE(db);
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM archive_dynamics"), 3);
  EXPECT_EQ(text(*db, "SELECT category FROM archive_dynamics WHERE cell_id='c1'"), "self");
  EXPECT_EQ(text(*db, "SELECT category FROM archive_dynamics WHERE cell_id='c2'"), "other");
  EXPECT_EQ(text(*db, "SELECT category FROM archive_dynamics WHERE cell_id='g1'"), "guestbook");
}

// The legacy dynamics table has no category column. Author equal to the owner gives self, a
// different or NULL author gives other. g1 still becomes guestbook even though its author 555
// differs and its appid was removed; only its archived feed's cell_comm feedskey "334_abc" marks
// it.
TEST(ArchiveDatabase, DerivesCategoriesOfALegacyDynamicsTable) {
  TestApp t;
  json guestbook = post("g1", "555", 30);
  guestbook["original"]["cell_comm"].erase("appid");
  guestbook["original"]["cell_comm"]["feedskey"] = "334_abc";
  write_legacy_file(
      t,
      std::string(kLegacyFeeds) + insert_feed("100", "g", guestbook.dump()) +
          "CREATE TABLE archive_dynamics (id INTEGER PRIMARY KEY AUTOINCREMENT, owner_uin TEXT NOT NULL, cell_id TEXT NOT NULL,"
          " published_at INTEGER NOT NULL DEFAULT 0, content TEXT, author_uin TEXT, author_name TEXT, pictures_json TEXT,"
          " video_json TEXT, raw_original_json TEXT NOT NULL, archived_at INTEGER NOT NULL, UNIQUE(owner_uin, cell_id));"
          "INSERT INTO archive_dynamics(owner_uin,cell_id,author_uin,raw_original_json,archived_at) VALUES"
          " ('100','mine','100','{}',1),('100','theirs','7','{}',1),('100','nobody',NULL,'{}',1),('100','g1','555','{}',1);");
  auto db = open(t);
  ASSERT_TRUE(db);
  EXPECT_EQ(text(*db, "SELECT category FROM archive_dynamics WHERE cell_id='mine'"), "self");
  EXPECT_EQ(text(*db, "SELECT category FROM archive_dynamics WHERE cell_id='theirs'"), "other");
  EXPECT_EQ(text(*db, "SELECT category FROM archive_dynamics WHERE cell_id='nobody'"), "other");
  EXPECT_EQ(text(*db, "SELECT category FROM archive_dynamics WHERE cell_id='g1'"), "guestbook");
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM archive_dynamics WHERE category=''"), 0);
}

// Numbers come back as their text and non-empty strings as they are, a lone space included. Empty
// strings, null, booleans, objects, missing keys, a pointer without a leading slash, an index with
// a leading zero, an index past the end and "-" all give nullopt. "~1" and "~0" decode to "/" and
// "~".
TEST(JsonPointerText, ReadsTextsAndNumbers) {
  const json value = json::parse(R"({"n":12,"f":1.5,"e":"","s":" ","z":null,"b":true,"a/b":"slash","t~":"tilde",
                                     "list":["x","y"],"o":{}})");
  struct Case {
    const char* pointer;
    std::optional<std::string> expected;
  };
  const Case cases[] = {{"/n", "12"},
                        {"/f", "1.5"},
                        {"/e", std::nullopt},
                        {"/s", " "},
                        {"/z", std::nullopt},
                        {"/b", std::nullopt},
                        {"/a~1b", "slash"},
                        {"/t~0", "tilde"},
                        {"/list/1", "y"},
                        {"/list/01", std::nullopt},
                        {"/list/2", std::nullopt},
                        {"/list/-", std::nullopt},
                        {"/o", std::nullopt},
                        {"n", std::nullopt},
                        {"/missing", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(json_pointer_text(value, c.pointer), c.expected) << c.pointer;
  // json_integer accepts only integral numbers that fit: the string "600", the float 600.0 and
  // 2^64-1 all give nullopt.
  EXPECT_EQ(json_integer(json_pointer_find(json::parse(R"({"t":"600"})"), "/t")), std::nullopt);
  EXPECT_EQ(json_integer(json_pointer_find(json::parse(R"({"t":600.0})"), "/t")), std::nullopt);
  EXPECT_EQ(json_integer(json_pointer_find(json::parse(R"({"t":18446744073709551615})"), "/t")), std::nullopt);
  EXPECT_EQ(json_text(json::parse("{\"b\":\"\\u0001中\",\"a\":[1,2.5]}")), "{\"a\":[1,2.5],\"b\":\"\\u0001中\"}");
}

// feed_key takes comm.feedskey first, then original.cell_comm.feedskey. Failing both, given a cell
// id it builds "subid:cellid:time:uin", with "unknown" when no uin is present.
TEST(FeedKey, RulesInOrder) {
  json with_key = post("c1", "1", 5);
  with_key["comm"]["feedskey"] = "abc";
  EXPECT_EQ(feed_key(with_key), "abc");

  json original_key = post("c1", "1", 5);
  original_key["comm"].erase("feedskey");
  original_key["original"]["cell_comm"]["feedskey"] = "orig";
  EXPECT_EQ(feed_key(original_key), "orig");

  const json like = json::parse(R"({"comm":{"subid":217,"time":600},"original":{"cell_id":{"cellid":"c1"}}})");
  EXPECT_EQ(feed_key(like), "217:c1:600:unknown");
  const json string_time = json::parse(
      R"({"comm":{"subid":2,"time":"600"},"userinfo":{"user":{"uin":9}},"original":{"cell_id":{"cellid":"c1"}}})");
  // A string time is not an integer and becomes 0; the numeric uin 9 prints as 9.
  EXPECT_EQ(feed_key(string_time), "2:c1:0:9");

  // With no cell id the key is "fallback:subid:time:uin:" plus 16 hex digits of FNV-1a 64 over
  // json_text. Because json_text sorts keys, a and b hash alike.
  const json a = json::parse(R"({"comm":{"subid":-1,"time":3},"x":[1,{"b":2,"a":1}]})");
  const json b = json::parse(R"({"x":[1,{"a":1,"b":2}],"comm":{"time":3,"subid":-1}})");
  EXPECT_EQ(feed_key(a), feed_key(b)) << "member order on the wire does not matter";
  char expected[64];
  std::snprintf(expected, sizeof expected, "fallback:-1:3:unknown:%016llx",
                static_cast<unsigned long long>(fnv1a_64(json_text(a))));
  EXPECT_EQ(feed_key(a), expected);
  // The empty input yields the FNV-1a 64 offset basis; "a" yields its standard hash.
  EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cull);
  // A non-object falls back with subid 0, time 0 and uin "unknown".
  EXPECT_TRUE(feed_key(json(42)).starts_with("fallback:0:0:unknown:"));
}

TEST(FeedIngest, DynamicsKeepTheirPicturesAndGuestbookEntriesTheirOwnText) {
  TestApp t;
  const json pictures = {{"picdata", {{"pic", json::array({{{"url", "p1"}}, {{"url", "p2"}}})}}}};
  json first = post("c1", "100", 10);
  first["original"]["cell_pic"] = pictures;
  json later = post("c1", "100", 11);
  later["comm"]["feedskey"] = "like_c1";
  later["original"]["cell_summary"]["summary"] = "新内容";
  json null_pictures = post("c1", "100", 12);
  null_pictures["comm"]["feedskey"] = "comment_c1";
  null_pictures["original"]["cell_pic"] = nullptr;
  json guestbook =
      post("g1", "100", 20,
           {{"summary", {{"summary", "留言内容"}}}, {"userinfo", {{"user", {{"uin", "42"}, {"nickname", "访客"}}}}}});
  guestbook["original"]["cell_comm"]["appid"] = 334;

  // The page holds two extra items for cell c1 under distinct feed keys, plus a guestbook entry.
  // The return value counts stored items: 4. A nullopt cursor and a false flag mean the feed has
  // ended and the counters are not restarted.
  auto stored = store_feed_page(t.store, t.clock, "100", json::array({first, null_pictures, later, guestbook}),
                                std::nullopt, false);
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_EQ(*stored, 4u);
  auto db = open(t);
  // Items are stored in page order. The dynamic c1 takes its content from `later`, the last c1
  // item, but keeps `first`'s pictures even though `null_pictures` and `later` carry null or none.
  EXPECT_EQ(text(*db, "SELECT pictures_json FROM archive_dynamics WHERE cell_id='c1'"), json_text(pictures));
  EXPECT_EQ(text(*db, "SELECT content FROM archive_dynamics WHERE cell_id='c1'"), "新内容");
  // picture_count is the number of entries in cell_pic.picdata.pic: 2.
  EXPECT_EQ(scalar(*db, "SELECT picture_count FROM archive_feeds WHERE feed_key='fk_c1'"), 2);
  // An explicit JSON null is stored as the text "null"; an absent field is SQL NULL.
  EXPECT_EQ(text(*db, "SELECT pictures_json FROM archive_feeds WHERE feed_key='comment_c1'"), "null");
  EXPECT_EQ(text(*db, "SELECT pictures_json FROM archive_feeds WHERE feed_key='like_c1'"), "<null>");
  EXPECT_EQ(text(*db, "SELECT category FROM archive_dynamics WHERE cell_id='g1'"), "guestbook");
  // Content and author of a guestbook entry come from the item's top-level summary and userinfo,
  // not from `original`.
  EXPECT_EQ(text(*db, "SELECT content FROM archive_dynamics WHERE cell_id='g1'"), "留言内容");
  EXPECT_EQ(text(*db, "SELECT author_uin FROM archive_dynamics WHERE cell_id='g1'"), "42");
  EXPECT_EQ(scalar(*db, "SELECT archived_at FROM archive_feeds WHERE feed_key='fk_c1'"), 1'750'000'000);

  // The stored texts are the compact, key-sorted JSON of the item and of its dynamic.
  json odd = post("c9", "100", 30, {{"z\"key", "值\n"}, {"a\u0001", nullptr}});
  odd["original"]["cell_video"] = {{"url", "v"}};
  odd["original"]["cell_comment"] = {{"num", 1}};
  ASSERT_TRUE(store_feed_page(t.store, t.clock, "100", json::array({odd}), std::nullopt, false).ok());
  EXPECT_EQ(text(*db, "SELECT raw_json FROM archive_feeds WHERE feed_key='fk_c9'"), json_text(odd));
  EXPECT_EQ(text(*db, "SELECT raw_original_json FROM archive_dynamics WHERE cell_id='c9'"), json_text(odd["original"]));
  EXPECT_EQ(text(*db, "SELECT video_json FROM archive_feeds WHERE feed_key='fk_c9'"), R"({"url":"v"})");
  EXPECT_EQ(text(*db, "SELECT comments_json FROM archive_feeds WHERE feed_key='fk_c9'"), R"({"num":1})");
  EXPECT_EQ(text(*db, "SELECT video_json FROM archive_dynamics WHERE cell_id='c9'"), R"({"url":"v"})");

  // The same page again updates the rows in place.
  ASSERT_TRUE(store_feed_page(t.store, t.clock, "100", json::array({first}), std::nullopt, false).ok());
  // Storing `first` again updates it in place: the five feed keys (fk_c1, comment_c1, like_c1,
  // fk_g1, fk_c9) and three cells (c1, g1, c9) stay as they were.
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM archive_feeds"), 5);
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM archive_dynamics"), 3);
}

// Builds `count` posts by owner 100 with cells c<from> onward and times equal to their index.
json page_of(int count, int from = 0) {
  json items = json::array();
  for (int i = 0; i < count; ++i) items.push_back(post("c" + std::to_string(from + i), "100", from + i));
  return items;
}

// Each page adds 1 to pages and the item count to fetched and saved, so 4/40/38 plus a page of ten
// becomes 5/50/48. A true last flag restarts the counters at that page's values.
TEST(PageStore, CheckpointCountersAddRestartAndEnd) {
  TestApp t;
  ASSERT_TRUE(store_feed_page(t.store, t.clock, "100", page_of(10), "cursor-1", false).ok());
  auto checkpoint = load_archive_checkpoint(t.store, "100");
  ASSERT_TRUE(checkpoint.ok() && checkpoint->has_value());
  EXPECT_EQ((*checkpoint)->attach_info, "cursor-1");
  EXPECT_EQ((*checkpoint)->pages, 1u);

  auto db = open(t);
  db->exec("UPDATE archive_checkpoints SET pages=4,fetched=40,saved=38");
  ASSERT_TRUE(store_feed_page(t.store, t.clock, "100", page_of(10, 10), "cursor-2", false).ok());
  checkpoint = load_archive_checkpoint(t.store, "100");
  EXPECT_EQ((*checkpoint)->pages, 5u);
  EXPECT_EQ((*checkpoint)->fetched, 50u);
  EXPECT_EQ((*checkpoint)->saved, 48u);
  EXPECT_EQ((*checkpoint)->attach_info, "cursor-2");
  EXPECT_EQ((*checkpoint)->updated_at, 1'750'000'000);

  ASSERT_TRUE(store_feed_page(t.store, t.clock, "100", page_of(10, 20), "cursor-3", true).ok());
  checkpoint = load_archive_checkpoint(t.store, "100");
  EXPECT_EQ(std::tie((*checkpoint)->pages, (*checkpoint)->fetched, (*checkpoint)->saved),
            std::make_tuple(1u, std::uint64_t{10}, std::uint64_t{10}));

  ASSERT_TRUE(store_feed_page(t.store, t.clock, "100", json::array(), "cursor-4", false).ok());
  // The empty page with a cursor takes pages from 1 to 2.
  EXPECT_EQ((*load_archive_checkpoint(t.store, "100"))->pages, 2u) << "an empty page still moves the checkpoint";

  ASSERT_TRUE(store_feed_page(t.store, t.clock, "100", page_of(1, 40), std::nullopt, false).ok());
  EXPECT_FALSE(load_archive_checkpoint(t.store, "100")->has_value()) << "the end of the feed removes it";
}

TEST(PageStore, BlankCheckpointReadsAsNoneAndRestartsTheCounters) {
  TestApp t;
  auto db = open(t);
  // Columns are owner, cursor, pages, fetched, saved, updated_at; the cursor is blanks only.
  db->exec("INSERT INTO archive_checkpoints VALUES ('100',' \t',7,70,70,5)");
  EXPECT_FALSE(load_archive_checkpoint(t.store, "100")->has_value());
  // A blank checkpoint counts as none, so this page starts the counters at 1/3/3 instead of adding
  // to 7/70/70.
  ASSERT_TRUE(store_feed_page(t.store, t.clock, "100", page_of(3), "next", false).ok());
  auto checkpoint = load_archive_checkpoint(t.store, "100");
  EXPECT_EQ(std::tie((*checkpoint)->pages, (*checkpoint)->fetched, (*checkpoint)->saved),
            std::make_tuple(1u, std::uint64_t{3}, std::uint64_t{3}));
}

TEST(PageStore, AFailingItemLeavesNothingOfThePage) {
  TestApp t;
  ASSERT_TRUE(store_feed_page(t.store, t.clock, "100", page_of(2, 100), "before", false).ok());
  auto db = open(t);
  // page_of(10) holds c0..c9, so fk_c6 is the seventh item inserted.
  db->exec(
      "CREATE TRIGGER fail_seventh BEFORE INSERT ON archive_feeds WHEN NEW.feed_key='fk_c6' "
      "BEGIN SELECT RAISE(ABORT, 'seventh item refused'); END");
  // The whole page is rolled back: the row counts stay at the first page's 2, and the checkpoint
  // keeps "before" with one page. The error is the fixed prefix plus SQLite's message.
  auto stored = store_feed_page(t.store, t.clock, "100", page_of(10), "after", false);
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error(), "保存动态失败：seventh item refused");
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM archive_feeds"), 2);
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM archive_dynamics"), 2);
  EXPECT_EQ((*load_archive_checkpoint(t.store, "100"))->attach_info, "before");
  EXPECT_EQ((*load_archive_checkpoint(t.store, "100"))->pages, 1u);
}

TEST(RateLimit, FixedWindowOf300PagesIn600Seconds) {
  TestApp t;
  const std::int64_t start = unix_now_secs(t.clock);
  // nullopt means allowed. The first check starts the owner's window at the current time with one
  // page counted.
  EXPECT_EQ(*check_archive_rate_limit(t.store, t.clock, "100"), std::nullopt);
  auto db = open(t);
  EXPECT_EQ(scalar(*db, "SELECT window_started_at FROM archive_rate_limits"), start);
  EXPECT_EQ(scalar(*db, "SELECT requested_pages FROM archive_rate_limits"), 1);

  db->exec("UPDATE archive_rate_limits SET requested_pages=299");
  t.clock.advance(std::chrono::seconds(599));
  EXPECT_EQ(*check_archive_rate_limit(t.store, t.clock, "100"), std::nullopt) << "the 300th page";
  // A refusal returns the window's end, start + 600, and leaves the count at 300.
  EXPECT_EQ(*check_archive_rate_limit(t.store, t.clock, "100"), start + 600) << "the 301st is refused";
  EXPECT_EQ(scalar(*db, "SELECT requested_pages FROM archive_rate_limits"), 300) << "a refusal is not counted";
  EXPECT_EQ(*check_archive_rate_limit(t.store, t.clock, "200"), std::nullopt) << "each owner has a window";

  t.clock.advance(std::chrono::seconds(1));
  // At start + 600 the old window has ended, so a new one starts there with a count of 1.
  EXPECT_EQ(*check_archive_rate_limit(t.store, t.clock, "100"), std::nullopt);
  EXPECT_EQ(scalar(*db, "SELECT window_started_at FROM archive_rate_limits WHERE owner_uin='100'"), start + 600);
  EXPECT_EQ(scalar(*db, "SELECT requested_pages FROM archive_rate_limits WHERE owner_uin='100'"), 1);

  // The clock set back: still inside the window, refused once it is full.
  t.clock.advance(std::chrono::seconds(-1000));
  db->exec("UPDATE archive_rate_limits SET requested_pages=299 WHERE owner_uin='100'");
  EXPECT_EQ(*check_archive_rate_limit(t.store, t.clock, "100"), std::nullopt);
  EXPECT_EQ(*check_archive_rate_limit(t.store, t.clock, "100"), start + 1200);
}

TEST(RateLimit, ConcurrentChecksNeverOvershoot) {
  TestApp t;
  ASSERT_TRUE(check_archive_rate_limit(t.store, t.clock, "100").ok());
  // After the first check the count is set to 290, leaving exactly 10 pages in the window.
  open(t)->exec("UPDATE archive_rate_limits SET requested_pages=290");
  std::atomic<int> allowed{0};
  std::vector<std::thread> threads;
  // Eight threads make five checks each: 40 checks against 10 free pages. Exactly 10 must pass and
  // the count must end at 300.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < 5; ++j) {
        auto result = check_archive_rate_limit(t.store, t.clock, "100");
        // An ASSERT in the lambda returns only from the lambda, so the thread ends early while the
        // test goes on.
        ASSERT_TRUE(result.ok()) << result.error();
        if (!result->has_value()) ++allowed;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(allowed.load(), 10);
  EXPECT_EQ(scalar(*open(t), "SELECT requested_pages FROM archive_rate_limits"), 300);
}

}  // namespace
}  // namespace tessaloom
