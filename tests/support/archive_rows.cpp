/*
 * Writes archive rows directly through the test application's store connection, and builds the
 * picture and video JSON blocks those rows carry. insert_dynamic and insert_event each open a
 * connection, bind the row's fields and run one insert. insert_event also updates the interactor
 * totals on that same connection.
 */
#include "support/archive_rows.h"

#include <atomic>

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "archive/database.h"
#include "archive/interactor_totals.h"

namespace tessaloom::testing {

// When an optional JSON field is unset, ?5 or ?6 stays unbound and SQLite stores NULL.
// raw_original_json and archived_at are fixed to '{}' and 0. The returned id comes from the same
// connection that ran the insert.
std::int64_t insert_dynamic(TestApp& t, const DynamicRow& row) {
  auto db = t.app.store.open();
  EXPECT_TRUE(db.ok()) << (db.ok() ? "" : db.error());
  SQLite::Statement insert(**db,
                           "INSERT INTO archive_dynamics (owner_uin,cell_id,published_at,category,pictures_json,"
                           "video_json,raw_original_json,archived_at) VALUES (?1,?2,?3,?4,?5,?6,'{}',0)");
  insert.bind(1, row.owner);
  insert.bind(2, row.cell_id);
  insert.bind(3, row.published_at);
  insert.bind(4, row.category);
  if (row.pictures_json) insert.bind(5, *row.pictures_json);
  if (row.video_json) insert.bind(6, *row.video_json);
  insert.exec();
  return (*db)->getLastInsertRowid();
}

void insert_event(TestApp& t, const EventRow& row) {
  // Shared by every call in the process and never reset, so generated keys run key-0, key-1 and so
  // on, and never repeat across tests.
  static std::atomic<int> counter{0};
  auto db = t.app.store.open();
  ASSERT_TRUE(db.ok()) << db.error();
  SQLite::Statement insert(**db,
                           "INSERT INTO archive_feeds (owner_uin,feed_key,cell_id,event_type,event_time,actor_uin,"
                           "actor_name,raw_json,archived_at) VALUES (?1,?2,?3,?4,?5,?6,?7,'{}',0)");
  insert.bind(1, row.owner);
  insert.bind(2, row.feed_key.empty() ? "key-" + std::to_string(counter++) : row.feed_key);
  if (row.cell_id) insert.bind(3, *row.cell_id);
  insert.bind(4, row.event_type);
  insert.bind(5, row.event_time);
  if (row.actor_uin) insert.bind(6, *row.actor_uin);
  if (row.actor_name) insert.bind(7, *row.actor_name);
  insert.exec();
  // As every writer of event rows does, the interactor totals follow.
  move_interactor_event(**db, row.owner, std::nullopt, {row.actor_uin, row.actor_name, row.event_type, row.event_time});
}

std::string pictures_block(const std::vector<std::string>& addresses) {
  nlohmann::json pic = nlohmann::json::array();
  // Each address becomes its own picture under key "0": {"a","b"} gives pic
  // [{"photourl":{"0":{"url":"a"}}},{"photourl":{"0":{"url":"b"}}}].
  for (const auto& address : addresses) pic.push_back({{"photourl", {{"0", {{"url", address}}}}}});
  return nlohmann::json{{"picdata", {{"pic", pic}}}}.dump();
}

std::string one_picture_block(const std::vector<std::string>& addresses) {
  nlohmann::json urls = nlohmann::json::array();
  for (const auto& address : addresses) urls.push_back({{"url", address}});
  return nlohmann::json{{"picdata", {{"pic", {{{"photourl", urls}}}}}}}.dump();
}

std::string video_block(const std::vector<std::string>& addresses) {
  nlohmann::json block = nlohmann::json::object();
  if (!addresses.empty()) block["videourl"] = addresses.front();
  nlohmann::json more = nlohmann::json::object();
  // Extra addresses are keyed by their index from 1: {"a","b"} gives
  // {"videourl":"a","videourls":{"1":{"url":"b"}}}, and no addresses give {}.
  for (std::size_t i = 1; i < addresses.size(); ++i) more[std::to_string(i)] = {{"url", addresses[i]}};
  if (!more.empty()) block["videourls"] = more;
  return block.dump();
}

}  // namespace tessaloom::testing
