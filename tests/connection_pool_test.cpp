// Connections to the archive file are reused and its log is checkpointed in the background: a
// reused connection must behave as a new one, and no data may go astray.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "archive/database.h"
#include "archive/page_store.h"
#include "support/test_app.h"

namespace tessaloom {
namespace {

using nlohmann::json;
using testing::TestApp;

std::filesystem::path database_file(TestApp& t) { return t.root / "data" / kArchiveDatabaseFile; }

std::int64_t count_rows(const std::filesystem::path& file, const std::string& table) {
  SQLite::Database db(file.string(), SQLite::OPEN_READONLY);
  SQLite::Statement count(db, "SELECT COUNT(*) FROM " + table);
  count.executeStep();
  return count.getColumn(0).getInt64();
}

json page_of(int first, int count, std::size_t text_size = 10) {
  json items = json::array();
  for (int i = first; i < first + count; ++i) {
    const std::string cell = "c" + std::to_string(i);
    items.push_back(
        {{"comm", {{"feedskey", "fk_" + cell}, {"time", 1700000000 + i}}},
         {"original",
          {{"cell_id", {{"cellid", cell}}}, {"cell_summary", {{"summary", std::string(text_size, 'x')}}}}}});
  }
  return items;
}

TEST(ConnectionPool, AConnectionDroppedInItsTransactionLeavesNothingBehind) {
  TestApp t;
  {
    auto db = t.app.store.open();
    ASSERT_TRUE(db.ok()) << db.error();
    (*db)->exec("BEGIN IMMEDIATE");
    (*db)->exec("INSERT INTO archive_checkpoints(owner_uin,attach_info,updated_at) VALUES ('1','abandoned',0)");
    // Dropped inside its transaction, as when a store step gives up half way.
  }
  auto db = t.app.store.open();
  ASSERT_TRUE(db.ok()) << db.error();
  EXPECT_NE(sqlite3_get_autocommit((*db)->getHandle()), 0);
  EXPECT_EQ(count_rows(database_file(t), "archive_checkpoints"), 0);
  // Another connection can write at once: the abandoned transaction holds no lock.
  auto stored = store_feed_page(t.store, t.clock, "1", page_of(0, 3), std::string("next"), false);
  EXPECT_TRUE(stored.ok()) << stored.error();
}

TEST(ConnectionPool, AFileDeletedBehindTheProgramsBackIsCreatedAgain) {
  TestApp t;
  ASSERT_TRUE(store_feed_page(t.store, t.clock, "1", page_of(0, 3), std::string("next"), false).ok());
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(database_file(t).string() + suffix);

  auto stored = store_feed_page(t.store, t.clock, "1", page_of(10, 2), std::string("next"), false);
  ASSERT_TRUE(stored.ok()) << stored.error();
  ASSERT_TRUE(std::filesystem::exists(database_file(t)));
  EXPECT_EQ(count_rows(database_file(t), "archive_feeds"), 2);
}

TEST(ConnectionPool, TheLogIsCopiedBackIntoTheFileWhileStoringGoesOn) {
  TestApp t;
  // About 5 MB of pages, more than the 4 MiB of log after which a checkpoint is due.
  for (int page = 0; page < 25; ++page)
    ASSERT_TRUE(store_feed_page(t.store, t.clock, "1", page_of(page * 10, 10, 20000), std::string("next"), false).ok());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::filesystem::file_size(database_file(t)) < 4'000'000 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(std::filesystem::file_size(database_file(t)), 4'000'000u);
  EXPECT_EQ(count_rows(database_file(t), "archive_feeds"), 250);
}

// Opening never fails for a lock that another caller soon lets go. The first opens of a new file
// all come at once (the first store of a run, the progress record, the lists the page asks for),
// and later ones come while others store and the log is copied back behind them. Each round, many
// callers open a connection of their own at the same moment while two others store a page. A
// race: without the journal mode changed by one connection at a time, most runs fail. Its
// rounds on a new file last a few seconds at most, fewer on a slow machine (or under a sanitizer).
TEST(ConnectionPool, OpensAtOnceAllSucceedOnANewFileAndWhileOthersStore) {
  struct Phase {
    const char* name;
    bool new_file;
    int rounds;
    std::chrono::seconds time;  // no round starts after this time from the phase's start
    int pages;
    std::size_t text_size;
  };
  const Phase phases[] = {
      {"a new file", true, 60, std::chrono::seconds(4), 1, 100},
      // About 400 KB a page: the round passes the log size after which it is copied back.
      {"a file whose log is copied back", false, 1, std::chrono::seconds(60), 6, 40000},
  };
  constexpr int kOpeners = 24;
  constexpr int kWriters = 2;
  TestApp t;
  std::mutex mutex;
  std::vector<std::string> failures;
  auto failed = [&](std::string text) {
    std::lock_guard lock(mutex);
    failures.push_back(std::move(text));
  };
  for (const Phase& phase : phases) {
    const auto end = std::chrono::steady_clock::now() + phase.time;
    for (int round = 0; round < phase.rounds && std::chrono::steady_clock::now() < end; ++round) {
      // Every caller gets a new connection: the idle ones are closed.
      release_archive_database_file(database_file(t));
      if (phase.new_file)
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(database_file(t).string() + suffix);
      std::latch start(kOpeners + kWriters);
      std::vector<std::thread> threads;
      for (int k = 0; k < kOpeners; ++k)
        threads.emplace_back([&] {
          start.arrive_and_wait();
          if (auto db = t.app.store.open(); !db) failed("open: " + db.error());
        });
      for (int k = 0; k < kWriters; ++k)
        threads.emplace_back([&, k] {
          start.arrive_and_wait();
          for (int page = 0; page < phase.pages; ++page) {
            auto stored = store_feed_page(t.store, t.clock, std::to_string(k + 1),
                                          page_of(page * 10, 10, phase.text_size), std::string("next"), false);
            if (!stored) failed("store: " + stored.error());
          }
        });
      for (auto& thread : threads) thread.join();
      ASSERT_EQ(failures, std::vector<std::string>{}) << phase.name << ", round " << round;
      EXPECT_EQ(count_rows(database_file(t), "archive_feeds"), kWriters * phase.pages * 10) << phase.name;
    }
  }
}

}  // namespace
}  // namespace tessaloom
