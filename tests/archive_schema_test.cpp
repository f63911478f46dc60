/*
 * Checks that opening the archive brings a file of any older shape up to the newest schema exactly
 * once. Each case writes a file by hand with SQLite, opens it through the store, and then inspects
 * sqlite_master, the added columns, the recorded user_version and the backfilled rows. A second
 * call to bring_schema_up on the same connection must find nothing to do, and so must an open on a
 * new connection while another connection holds the write lock. A second test follows the first
 * version's rows through the upgrade into their derived columns and the interactor totals.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "archive/schema.h"
#include "archive/store.h"
#include "support/test_app.h"

namespace tessaloom {
namespace {

using testing::TestApp;

// Records a failure naming the statement when it yields no row; otherwise returns the first column
// of the first row as an integer.
std::int64_t scalar(SQLite::Database& db, const std::string& sql) {
  SQLite::Statement s(db, sql);
  EXPECT_TRUE(s.executeStep()) << sql;
  return s.getColumn(0).getInt64();
}

// Answers whether a statement prepares and takes its first step without throwing. Naming a column
// that does not exist fails at prepare time, so this shows whether a column was added.
bool runs(SQLite::Database& db, const std::string& sql) {
  try {
    SQLite::Statement s(db, sql);
    (void)s.executeStep();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The tables and indexes of the first version of the file, as declared then.
constexpr const char* kFirstVersion = R"SQL(
CREATE TABLE archive_feeds (id INTEGER PRIMARY KEY AUTOINCREMENT, owner_uin TEXT NOT NULL, feed_key TEXT NOT NULL,
  cell_id TEXT, event_type INTEGER NOT NULL DEFAULT 0, event_time INTEGER NOT NULL DEFAULT 0, title TEXT, content TEXT,
  event_summary TEXT, actor_uin TEXT, actor_name TEXT, original_author_uin TEXT, original_author_name TEXT,
  picture_count INTEGER NOT NULL DEFAULT 0, pictures_json TEXT, video_json TEXT, comments_json TEXT,
  raw_json TEXT NOT NULL, archived_at INTEGER NOT NULL, UNIQUE(owner_uin, feed_key));
CREATE INDEX idx_archive_feeds_owner_time ON archive_feeds(owner_uin, event_time DESC);
CREATE INDEX idx_archive_feeds_dynamic_type ON archive_feeds(owner_uin, cell_id, event_type);
CREATE TABLE archive_dynamics (id INTEGER PRIMARY KEY AUTOINCREMENT, owner_uin TEXT NOT NULL, cell_id TEXT NOT NULL,
  published_at INTEGER NOT NULL DEFAULT 0, content TEXT, author_uin TEXT, author_name TEXT,
  category TEXT NOT NULL DEFAULT '', pictures_json TEXT, video_json TEXT, raw_original_json TEXT NOT NULL,
  archived_at INTEGER NOT NULL, UNIQUE(owner_uin, cell_id));
CREATE INDEX idx_archive_dynamics_owner_time ON archive_dynamics(owner_uin, published_at DESC);
CREATE TABLE archive_checkpoints (owner_uin TEXT PRIMARY KEY, attach_info TEXT NOT NULL,
  pages INTEGER NOT NULL DEFAULT 0, fetched INTEGER NOT NULL DEFAULT 0, saved INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL);
CREATE TABLE archive_rate_limits (owner_uin TEXT PRIMARY KEY, window_started_at INTEGER NOT NULL,
  requested_pages INTEGER NOT NULL DEFAULT 0);
CREATE TABLE archive_skips (id INTEGER PRIMARY KEY AUTOINCREMENT, owner_uin TEXT NOT NULL, cursor TEXT NOT NULL,
  resume_cursor TEXT NOT NULL, page_number INTEGER NOT NULL, cursor_offset INTEGER NOT NULL,
  offset_advance INTEGER NOT NULL, base_time INTEGER NOT NULL, error TEXT NOT NULL, skipped_at INTEGER NOT NULL,
  retry_count INTEGER NOT NULL DEFAULT 0, last_retry_at INTEGER, resolved_at INTEGER,
  recovered_records INTEGER NOT NULL DEFAULT 0, UNIQUE(owner_uin, cursor_offset, base_time));
INSERT INTO archive_dynamics(owner_uin,cell_id,author_uin,pictures_json,raw_original_json,archived_at)
  VALUES ('100','mine','100','{"picdata":{"pic":[{"photourl":[{"url":"https://n/1"}]}]}}','{}',1);
INSERT INTO archive_feeds(owner_uin,feed_key,cell_id,event_type,actor_uin,actor_name,raw_json,archived_at)
  VALUES ('100','like','mine',217,'7','七','{}',1);
)SQL";

// Each table and index of the newest schema, and a statement reading every column added since.
const std::vector<std::string> kNewestObjects = {"archive_feeds",
                                                 "archive_dynamics",
                                                 "archive_checkpoints",
                                                 "archive_rate_limits",
                                                 "archive_skips",
                                                 "archive_interactor_totals",
                                                 "idx_archive_feeds_owner_time",
                                                 "idx_archive_feeds_dynamic_type",
                                                 "idx_archive_feeds_dynamic_events",
                                                 "idx_archive_feeds_owner_actor",
                                                 "idx_archive_dynamics_owner_time",
                                                 "idx_archive_dynamics_owner_category_time",
                                                 "idx_archive_dynamics_media",
                                                 "idx_archive_dynamics_owner_photos",
                                                 "idx_archive_dynamics_uncounted",
                                                 "idx_archive_dynamics_uncategorized"};

TEST(ArchiveSchema, AnOlderFileIsBroughtUpOnceAndRecordsItsVersion) {
  struct Case {
    const char* name;
    std::string schema;
  };
  // Each case is what is on disk before the first open: no tables, the first version with one row
  // in each of two tables, a checkpoints table without pages, fetched and saved, or the newest
  // schema with its version reset to 0. The text <newest> is not SQL; it selects the branch that
  // builds the file through the store itself.
  const std::vector<Case> cases = {
      {"an empty file", ""},
      {"the first version's tables and indexes", kFirstVersion},
      {"checkpoints without their counters",
       "CREATE TABLE archive_checkpoints (owner_uin TEXT PRIMARY KEY, attach_info TEXT NOT NULL, updated_at INTEGER NOT NULL);"},
      {"a newer file of version 0, before the version was recorded", "<newest>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    auto path = t.store.database_path();
    ASSERT_TRUE(path.ok());
    if (c.schema == "<newest>") {
      // Builds the newest schema through the store, closes the idle connections to the file, then
      // sets user_version to 0 so the file looks unversioned although every object exists.
      ASSERT_TRUE(t.store.open().ok());
      release_archive_database_file(*path);
      SQLite::Database(path->string(), SQLite::OPEN_READWRITE).exec("PRAGMA user_version=0");
    } else {
      SQLite::Database(path->string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE).exec(c.schema);
    }

    auto db = t.store.open();
    ASSERT_TRUE(db.ok()) << db.error();
    // Every table and index of the newest schema must exist exactly once after the upgrade,
    // whatever the starting shape.
    for (const auto& name : kNewestObjects)
      EXPECT_EQ(scalar(**db, "SELECT COUNT(*) FROM sqlite_master WHERE name='" + name + "'"), 1) << name;
    // pages, fetched and saved are the columns missing in the third case; category, media_photos
    // and media_video show that the dynamics table gained its columns.
    EXPECT_TRUE(runs(**db, "SELECT pages,fetched,saved FROM archive_checkpoints"));
    EXPECT_TRUE(runs(**db, "SELECT category,media_photos,media_video FROM archive_dynamics"));
    // The recorded version is what lets a later open skip the upgrade.
    EXPECT_EQ(scalar(**db, "PRAGMA user_version"), kArchiveSchemaVersion);
    // No dynamic may keep an empty category or an unset photo count, so the rows of the first
    // version have been backfilled.
    EXPECT_EQ(scalar(**db, "SELECT COUNT(*) FROM archive_dynamics WHERE category='' OR media_photos IS NULL"), 0);
    // Run again on the same connection, the upgrade must report 0 because there is nothing left to
    // apply.
    EXPECT_EQ(*bring_schema_up(**db, t.clock), 0) << "the same connection again";
    // Replacing the handle drops this connection before the file is released, so the open below
    // gets a new one.
    db = ArchiveDatabase(nullptr, {});

    // A later open, on a new connection, finds the file up to date: it only reads, so it opens
    // while another connection holds the write lock.
    release_archive_database_file(*path);
    SQLite::Database writer(path->string(), SQLite::OPEN_READWRITE);
    // BEGIN IMMEDIATE takes the write lock and keeps it until the ROLLBACK below, so the open
    // succeeds only if an up-to-date file makes it read and never write.
    writer.exec("BEGIN IMMEDIATE");
    auto again = t.store.open();
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(*bring_schema_up(**again, t.clock), 0);
    writer.exec("ROLLBACK");
  }
}

// The first version's dynamic has author_uin equal to its owner '100', one picture with an address
// and no video, and its feed row is a type-217 event by actor '7'. After the upgrade media_photos
// is 1 and media_video is 0, so 1*10+0 = 10. The category is 'self', and the totals hold one like
// for '7'.
TEST(ArchiveSchema, TheFirstVersionKeepsItsRowsAndCountsThem) {
  TestApp t;
  auto path = t.store.database_path();
  ASSERT_TRUE(path.ok());
  SQLite::Database(path->string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE).exec(kFirstVersion);
  auto db = t.store.open();
  ASSERT_TRUE(db.ok()) << db.error();
  EXPECT_EQ(scalar(**db, "SELECT media_photos*10+media_video FROM archive_dynamics WHERE cell_id='mine'"), 10);
  EXPECT_EQ(scalar(**db, "SELECT COUNT(*) FROM archive_dynamics WHERE cell_id='mine' AND category='self'"), 1);
  EXPECT_EQ(scalar(**db, "SELECT likes FROM archive_interactor_totals WHERE owner_uin='100' AND actor_uin='7'"), 1);
}

}  // namespace
}  // namespace tessaloom
