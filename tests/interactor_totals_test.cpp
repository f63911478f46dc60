// The per-actor totals kept beside the event rows must always equal the events summed afresh:
// after ingest, re-ingest, deletion, clearing, any mix of them and the fill of an older file.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

#include "archive/database.h"
#include "archive/page_store.h"
#include "support/fake_feed.h"
#include "support/test_app.h"

namespace tessaloom {
namespace {

using nlohmann::json;
using testing::sign_in_as;
using testing::TestApp;

const std::string kOwner = "10001";

// Every owner's likes and comments by actor, summed from the events: uin, nickname, total, likes,
// comments, latest time, then the events at the latest time and those bearing the nickname.
constexpr const char* kFreshSums =
    "WITH g AS (SELECT owner_uin,actor_uin,MAX(NULLIF(actor_name,'')) AS name,COUNT(*) AS total,"
    "SUM(CASE WHEN event_type=217 THEN 1 ELSE 0 END) AS likes,"
    "SUM(CASE WHEN event_type IN (2,311) THEN 1 ELSE 0 END) AS comments,MAX(event_time) AS last_at "
    "FROM archive_feeds WHERE actor_uin IS NOT NULL AND actor_uin<>'' AND actor_uin<>owner_uin "
    "AND event_type IN (2,217,311) GROUP BY owner_uin,actor_uin) "
    "SELECT owner_uin,actor_uin,COALESCE(name,actor_uin),total,likes,comments,last_at,"
    "(SELECT COUNT(*) FROM archive_feeds f WHERE f.owner_uin=g.owner_uin AND f.actor_uin=g.actor_uin "
    "AND f.event_type IN (2,217,311) AND f.event_time=g.last_at),"
    "(SELECT COUNT(*) FROM archive_feeds f WHERE f.owner_uin=g.owner_uin AND f.actor_uin=g.actor_uin "
    "AND f.event_type IN (2,217,311) AND f.actor_name=g.name) FROM g ORDER BY 1,2";
constexpr const char* kStoredTotals =
    "SELECT owner_uin,actor_uin,COALESCE(nickname,actor_uin),likes+comments,likes,comments,last_at,last_at_rows,"
    "nickname_rows FROM archive_interactor_totals ORDER BY 1,2";

std::vector<std::string> rows_of(SQLite::Database& db, const char* sql) {
  std::vector<std::string> rows;
  SQLite::Statement query(db, sql);
  while (query.executeStep()) {
    std::string row;
    for (int column = 0; column < query.getColumnCount(); ++column)
      row += (column ? "|" : "") +
             (query.getColumn(column).isNull() ? std::string("<null>") : query.getColumn(column).getString());
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::string> stored_totals(TestApp& t) {
  auto db = t.app.store.open();
  EXPECT_TRUE(db.ok());
  return db.ok() ? rows_of(**db, kStoredTotals) : std::vector<std::string>{};
}

void expect_totals_exact(TestApp& t, const std::string& when) {
  auto db = t.app.store.open();
  ASSERT_TRUE(db.ok()) << db.error();
  EXPECT_EQ(rows_of(**db, kStoredTotals), rows_of(**db, kFreshSums)) << when;
}

// A like (217) or comment (2, 311) item of dynamic `cell`, as the feed sends it.
json event_item(const std::string& key, const std::string& cell, int type, std::int64_t time, const std::string& actor,
                const std::string& name) {
  return {{"comm", {{"feedskey", key}, {"time", time}, {"subid", type}, {"appid", 311}}},
          {"userinfo", {{"user", {{"uin", actor}, {"nickname", name}}}}},
          {"original",
           {{"cell_id", {{"cellid", cell}}},
            {"cell_comm", {{"time", 1'000}, {"appid", 311}}},
            {"cell_userinfo", {{"user", {{"uin", kOwner}, {"nickname", "我"}}}}}}}};
}

void store(TestApp& t, const json& items, const std::string& owner = kOwner) {
  auto stored = store_feed_page(t.store, t.clock, owner, items, std::nullopt, false);
  ASSERT_TRUE(stored.ok()) << stored.error();
}

// Twenty events over four dynamics by three people (and the owner), keys k0..k19.
json events(int from, int to) {
  json items = json::array();
  const char* const actors[] = {"30003", "40004", kOwner.c_str(), "50005"};
  const char* const names[] = {"Amy", "Zed", "", "Bob"};
  const int types[] = {217, 2, 311, 217, 99};
  for (int i = from; i < to; ++i)
    items.push_back(event_item("k" + std::to_string(i), "cell" + std::to_string(i % 4), types[i % 5], 100 + i % 7,
                               actors[i % 4], names[(i / 4) % 4]));
  return items;
}

std::int64_t dynamic_id(TestApp& t, const std::string& cell) {
  auto db = t.app.store.open();
  SQLite::Statement query(**db, "SELECT id FROM archive_dynamics WHERE owner_uin=?1 AND cell_id=?2");
  query.bind(1, kOwner);
  query.bind(2, cell);
  return query.executeStep() ? query.getColumn(0).getInt64() : -1;
}

TEST(InteractorTotals, FollowIngestReingestDeletionAndClearing) {
  TestApp t;
  sign_in_as(t, kOwner);
  store(t, events(0, 12));
  store(t, events(6, 20));  // overlaps the first page
  store(t, events(0, 20), "20002");
  expect_totals_exact(t, "after overlapping pages");
  ASSERT_FALSE(stored_totals(t).empty());

  store(t, events(0, 20));
  expect_totals_exact(t, "after the same events again");

  // The same keys again with other people, names, times and types.
  json changed = events(0, 20);
  for (auto& item : changed) {
    item["userinfo"]["user"]["uin"] = item["comm"]["time"].get<int>() % 2 ? "40004" : "60006";
    item["userinfo"]["user"]["nickname"] = item["comm"]["time"].get<int>() % 3 ? "Yan" : "";
    item["comm"]["time"] = 300 - item["comm"]["time"].get<int>();
    item["comm"]["subid"] = item["comm"]["subid"].get<int>() == 99 ? 2 : 99;
  }
  store(t, changed);
  expect_totals_exact(t, "after the events changed");
  store(t, events(0, 20));
  expect_totals_exact(t, "after the events changed back");

  const auto deleted = t.call("delete_archived_feeds", {{"ids", {dynamic_id(t, "cell1"), dynamic_id(t, "cell2")}}});
  ASSERT_TRUE(deleted && deleted->ok) << (deleted ? deleted->body : "");
  EXPECT_EQ(deleted->body, "2");
  expect_totals_exact(t, "after deleting two dynamics");

  const auto cleared = t.call("clear_archived_feeds");
  ASSERT_TRUE(cleared && cleared->ok) << (cleared ? cleared->body : "");
  expect_totals_exact(t, "after clearing");
  for (const auto& row : stored_totals(t)) EXPECT_TRUE(row.starts_with("20002|")) << row;
  EXPECT_FALSE(stored_totals(t).empty()) << "the other account keeps its totals";
}

// Pages of new and already stored events with other people, names, times and types, and
// deletions of dynamics, in a random order over few people, names and times, so that largest
// names and times are often shared, replaced and deleted.
TEST(InteractorTotals, StayExactThroughAnyMixOfIngestAndDeletion) {
  TestApp t;
  sign_in_as(t, kOwner);
  std::mt19937 random(20'261'213);
  const std::vector<std::string> actors = {kOwner, "30003", "40004", "50005", ""};
  const std::vector<std::string> names = {"A", "B", ""};
  const std::vector<int> types = {2, 217, 311, 99};
  auto pick = [&](const auto& values) { return values[random() % values.size()]; };
  int next_cell = 0;
  for (int step = 0; step < 150; ++step) {
    if (random() % 4 == 0) {
      std::vector<std::int64_t> ids;
      for (int i = 0; i < 3; ++i) ids.push_back(dynamic_id(t, "cell" + std::to_string(random() % (next_cell + 1))));
      const auto deleted = t.call("delete_archived_feeds", {{"ids", ids}});
      ASSERT_TRUE(deleted && deleted->ok) << (deleted ? deleted->body : "");
    } else {
      json page = json::array();
      for (int i = 0; i < 6; ++i) {
        // Keys repeat, so later pages change events stored before; a deleted dynamic comes back.
        const std::string cell = "cell" + std::to_string(random() % 2 ? next_cell++ : random() % (next_cell + 1));
        json item =
            event_item("k" + std::to_string(random() % 60), cell, pick(types), random() % 4, pick(actors), pick(names));
        if (random() % 6 == 0) item["userinfo"]["user"].erase("nickname");
        page.push_back(item);
      }
      store(t, page, random() % 5 ? kOwner : std::string("20002"));
    }
    expect_totals_exact(t, "step " + std::to_string(step));
    if (::testing::Test::HasFailure()) break;
  }
}

TEST(InteractorTotals, AFileOfAnEarlierVersionGetsThemFromItsEvents) {
  TestApp t;
  store(t, events(0, 20));
  store(t, events(0, 20), "20002");
  const auto expected = stored_totals(t);
  ASSERT_FALSE(expected.empty());
  const auto path = t.root / "data" / kArchiveDatabaseFile;
  release_archive_database_file(path);
  {
    SQLite::Database earlier(path.string(), SQLite::OPEN_READWRITE);
    earlier.exec("DROP TABLE archive_interactor_totals");
  }
  EXPECT_EQ(stored_totals(t), expected);
  expect_totals_exact(t, "after the fill");
  store(t, events(3, 20));
  expect_totals_exact(t, "kept again");
}

}  // namespace
}  // namespace tessaloom
