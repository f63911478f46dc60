// Crash consistency of the archive. tessaloom-host archives a fake feed of many pages and is
// killed with SIGKILL at random moments: while it starts and signs in, while a page is fetched,
// between a page's answer and its commit, in the pause between pages and inside the next page.
// Each time it is started again on the same data folder, signed in again and asked to archive
// again, as a user would. After every kill the database file, opened read-only, must pass
// SQLite's integrity check and hold whole pages only, with a checkpoint naming exactly the page
// after them; the next run must ask for that page first; and the finished archive must equal
// the archive of a run that was never interrupted.
//
// The kill moments come from a seeded random generator. The seed is part of every failure
// message; TESSALOOM_CRASH_SEED=<seed> replays a run.

#include <gtest/gtest.h>
#include <httplib.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/database.h"
#include "archive/feed_cursor.h"
#include "support/fake_feed.h"
#include "support/fake_qq_login.h"
#include "support/fake_qzone_server.h"
#include "support/host_process.h"
#include "support/test_app.h"

namespace tessaloom {
namespace {

using nlohmann::json;
using testing::FakeFeed;
using testing::FakeFeedOptions;
using testing::FakeFeedRequest;
using testing::FakeQzoneServer;
using testing::HostProcess;
using testing::TestApp;
using Clock = std::chrono::steady_clock;

constexpr const char* kOwner = "12345";
// 24 pages. A restarted run stores at most one page before its first pause (2 s or more), and
// a kill comes at most 300 ms after a page's answer, except in the few cycles that wait for the
// second page: so at least 24 - kMaxNextPageKills - 1 = 20 kills happen before the feed ends.
constexpr std::int64_t kItems = 360;
constexpr std::int64_t kPageSize = 15;
constexpr int kMaxNextPageKills = 3;
constexpr int kMinKills = 20;
constexpr int kMaxCycles = 120;

// The feed: the owner's posts, with picture and video blocks, and among them likes and comments
// of friends on posts one or two pages earlier, so that a page also updates dynamics that an
// earlier page stored. `built` is the feed itself, set once it exists.
FakeFeedOptions crash_feed_options(std::shared_ptr<const FakeFeed*> built) {
  FakeFeedOptions options;
  options.items = kItems;
  options.page_size = kPageSize;
  options.author_uin = kOwner;
  options.pictures_per_item = 1;
  options.video_every = 9;
  options.decorate = [built](std::int64_t index, json& item) {
    if (!*built || index < 20) return;
    const auto event = [&](std::int64_t of, int subid, const char* uin, const char* name, std::string summary) {
      item["original"] = (*built)->item(of)["original"];
      item["comm"]["subid"] = subid;
      item["userinfo"]["user"] = {{"uin", uin}, {"nickname", name}};
      item["summary"]["summary"] = std::move(summary);
    };
    if (index % 7 == 3) {
      event(index - 20, 217, "20002", "好友甲", "赞了这条说说");
    } else if (index % 7 == 5) {
      event(index - 17, 311, "20003", "好友乙", "评论：第 " + std::to_string(index) + " 条评论");
      item["original"]["cell_comment"] = {
          {"num", 1},
          {"comments",
           {{{"commentid", index}, {"content", item["summary"]["summary"]}, {"user", item["userinfo"]["user"]}}}}};
    }
  };
  return options;
}

// A fake feed together with the QR login that signs `kOwner` in.
struct FakeService {
  FakeQzoneServer server;
  std::shared_ptr<const FakeFeed*> built = std::make_shared<const FakeFeed*>(nullptr);
  FakeFeed feed{server, crash_feed_options(built)};

  FakeService() {
    *built = &feed;
    testing::serve_qr_start(server);
    testing::serve_check_sig(server, true, kOwner);
    server.route("GET", "h5", "/mqzone/index", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html></html>", "text/html");
    });
    testing::serve_scan_state(server, testing::scan_success_answer(server, kOwner));
  }
};

// Where a kill lands, counted from the host's first output line (StartingUp) or from the arrival
// of the cycle's first or second feed request.
enum class KillMoment { StartingUp, Fetching, AfterAnswer, Pausing, NextPage };

const char* moment_name(KillMoment moment) {
  switch (moment) {
    case KillMoment::StartingUp: return "starting up";
    case KillMoment::Fetching: return "fetching";
    case KillMoment::AfterAnswer: return "after an answer";
    case KillMoment::Pausing: return "pausing";
    case KillMoment::NextPage: return "after the next page's answer";
  }
  return "?";
}

struct KillPlan {
  KillMoment moment = KillMoment::StartingUp;
  int answer_delay_ms = 0;  // how long the fake takes over each page of the cycle
  int after_ms = 0;         // from the moment's origin to the kill
  int request = 1;          // the feed request of the cycle that starts the count

  std::string describe() const {
    return std::string(moment_name(moment)) + ": kill " + std::to_string(after_ms) + " ms after " +
           (moment == KillMoment::StartingUp ? "start-up" : "feed request " + std::to_string(request)) +
           ", answers after " + std::to_string(answer_delay_ms) + " ms";
  }
};

class KillPlanner {
 public:
  explicit KillPlanner(std::uint64_t seed) : random_(seed) {}

  KillPlan next() {
    KillPlan plan;
    plan.answer_delay_ms = between(2, 40);
    const int roll = between(1, 100);
    if (roll <= 5) {
      plan.moment = KillMoment::StartingUp;
      plan.after_ms = between(0, 150);
    } else if (roll <= 12) {
      plan.moment = KillMoment::Fetching;
      plan.after_ms = between(0, plan.answer_delay_ms - 1);
    } else if (roll <= 95 || next_page_kills_ == kMaxNextPageKills) {
      // Between a page's answer and its commit (receiving, parsing, storing: about 10 ms on a
      // loaded machine), or in the pause. Kills in the pause are the most common: each leaves
      // one more page stored, which keeps the restarts few.
      plan.moment = roll <= 35 ? KillMoment::AfterAnswer : KillMoment::Pausing;
      // Kills within a millisecond of the answer come before the commit even on a fast machine.
      const int after_answer = between(1, 10) <= 4 ? between(0, 1) : between(2, 12);
      plan.after_ms = plan.answer_delay_ms + (plan.moment == KillMoment::AfterAnswer ? after_answer : between(13, 300));
    } else {
      ++next_page_kills_;
      plan.moment = KillMoment::NextPage;
      plan.request = 2;
      plan.after_ms = plan.answer_delay_ms + between(0, 12);
    }
    return plan;
  }

 private:
  int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  std::mt19937_64 random_;
  int next_page_kills_ = 0;
};

// Kills the host at the planned moment unless the cycle ends first. The fake feed reports each
// request through `feed_request`, on its own threads.
class Killer {
 public:
  Killer(HostProcess& host, KillPlan plan) : host_(host), plan_(plan) {
    if (plan_.moment == KillMoment::StartingUp) origin_ = Clock::now();
    thread_ = std::thread([this] { watch(); });
  }
  ~Killer() { finish(); }

  // Answers how long the fake should take over this request.
  int feed_request() {
    std::lock_guard lock(mutex_);
    if (++requests_ == plan_.request && !origin_) {
      origin_ = Clock::now();
      changed_.notify_all();
    }
    return plan_.answer_delay_ms;
  }

  // Stops watching; answers whether the host was killed.
  bool finish() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    return killed_;
  }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_ || origin_; });
    if (done_) return;
    const auto at = *origin_ + std::chrono::milliseconds(plan_.after_ms);
    if (changed_.wait_until(lock, at, [&] { return done_; })) return;
    host_.kill_now();
    killed_ = true;
  }

  HostProcess& host_;
  const KillPlan plan_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Clock::time_point> origin_;
  int requests_ = 0;
  bool done_ = false;
  bool killed_ = false;
  std::thread thread_;
};

// What a database file holds after a kill, once it has been found whole.
struct StoredArchive {
  std::int64_t positions = 0;                // feed positions 0 .. positions-1 are stored
  std::optional<std::string> resume_cursor;  // the checkpoint's cursor
};

std::filesystem::path database_file(const std::filesystem::path& root) { return root / "data" / kArchiveDatabaseFile; }

std::int64_t count_of(SQLite::Database& db, const char* sql) {
  SQLite::Statement query(db, sql);
  query.executeStep();
  return query.getColumn(0).getInt64();
}

// Opens the file read-only and checks it: SQLite's integrity check, whole pages only (the events
// of feed positions 0 .. n-1 for a page boundary n, each with its dynamic, and no dynamic that
// these events do not name), and a checkpoint that names position n with counters that agree.
void check_stored_archive(const std::filesystem::path& file, const FakeFeed& feed, StoredArchive& out) {
  out = {};
  if (!std::filesystem::exists(file)) return;  // killed before the archive was first opened
  SQLite::Database db(file.string(), SQLite::OPEN_READONLY);

  std::vector<std::string> problems;
  SQLite::Statement integrity(db, "PRAGMA integrity_check");
  while (integrity.executeStep()) problems.push_back(integrity.getColumn(0).getString());
  ASSERT_EQ(problems, std::vector<std::string>{"ok"});

  // Killed while the first open created the tables: the next open creates the rest.
  std::set<std::string> tables;
  SQLite::Statement names(db, "SELECT name FROM sqlite_master WHERE type='table'");
  while (names.executeStep()) tables.insert(names.getColumn(0).getString());
  if (!tables.contains("archive_feeds") || !tables.contains("archive_dynamics") ||
      !tables.contains("archive_checkpoints")) {
    for (const std::string table : {"archive_feeds", "archive_dynamics"}) {
      if (!tables.contains(table)) continue;
      ASSERT_EQ(count_of(db, ("SELECT COUNT(*) FROM " + table).c_str()), 0) << table;
    }
    return;
  }

  std::map<std::string, std::int64_t> position_of_key;
  std::vector<std::string> cell_of_position;
  for (std::int64_t i = 0; i < kItems; ++i) {
    const json item = feed.item(i);
    position_of_key[item["comm"]["feedskey"].get<std::string>()] = i;
    cell_of_position.push_back(item["original"]["cell_id"]["cellid"].get<std::string>());
  }

  std::set<std::int64_t> positions;
  SQLite::Statement events(db, "SELECT feed_key FROM archive_feeds WHERE owner_uin=?1");
  events.bind(1, kOwner);
  while (events.executeStep()) {
    const std::string key = events.getColumn(0).getString();
    const auto found = position_of_key.find(key);
    ASSERT_NE(found, position_of_key.end()) << "an event the feed never sent: " << key;
    positions.insert(found->second);
  }
  ASSERT_EQ(count_of(db, "SELECT COUNT(*) FROM archive_feeds WHERE owner_uin<>'12345'"), 0);
  const auto stored = static_cast<std::int64_t>(positions.size());
  ASSERT_TRUE(stored == 0 || *positions.rbegin() == stored - 1) << "the stored positions have a gap";
  ASSERT_TRUE(stored % kPageSize == 0 || stored == kItems) << "part of a page is stored: " << stored << " events";

  std::set<std::string> expected_cells(cell_of_position.begin(), cell_of_position.begin() + stored);
  std::set<std::string> cells;
  SQLite::Statement dynamics(db, "SELECT cell_id FROM archive_dynamics WHERE owner_uin=?1");
  dynamics.bind(1, kOwner);
  while (dynamics.executeStep()) cells.insert(dynamics.getColumn(0).getString());
  ASSERT_EQ(cells, expected_cells) << "the dynamics differ from those of the stored events";
  ASSERT_EQ(count_of(db,
                     "SELECT COUNT(*) FROM archive_feeds f WHERE NOT EXISTS (SELECT 1 FROM archive_dynamics d "
                     "WHERE d.owner_uin=f.owner_uin AND d.cell_id=f.cell_id)"),
            0);

  SQLite::Statement checkpoint(db,
                               "SELECT attach_info,pages,fetched,saved FROM archive_checkpoints WHERE owner_uin=?1");
  checkpoint.bind(1, kOwner);
  const bool has_checkpoint = checkpoint.executeStep();
  ASSERT_EQ(count_of(db, "SELECT COUNT(*) FROM archive_checkpoints"), has_checkpoint ? 1 : 0);
  if (stored == 0 || stored == kItems) {
    ASSERT_FALSE(has_checkpoint) << "a checkpoint with " << stored << " events stored";
  } else {
    ASSERT_TRUE(has_checkpoint) << "no checkpoint with " << stored << " events stored";
    const std::string cursor = checkpoint.getColumn(0).getString();
    const auto position = parse_feed_cursor(cursor);
    ASSERT_TRUE(position.ok()) << cursor;
    EXPECT_EQ(position->offset, stored) << "the checkpoint names another page than the next one";
    EXPECT_EQ(checkpoint.getColumn(1).getInt64(), stored / kPageSize);
    EXPECT_EQ(checkpoint.getColumn(2).getInt64(), stored);
    EXPECT_EQ(checkpoint.getColumn(3).getInt64(), stored);
    out.resume_cursor = cursor;
  }
  out.positions = stored;
}

using Rows = std::vector<std::vector<std::string>>;

// Every row of a query, each value as text and null as "<null>".
Rows rows_of(const std::filesystem::path& file, const char* sql) {
  SQLite::Database db(file.string(), SQLite::OPEN_READONLY);
  SQLite::Statement query(db, sql);
  Rows rows;
  while (query.executeStep()) {
    std::vector<std::string> row;
    for (int column = 0; column < query.getColumnCount(); ++column)
      row.push_back(query.getColumn(column).isNull() ? "<null>" : query.getColumn(column).getString());
    rows.push_back(std::move(row));
  }
  return rows;
}

// The archive's content, without the columns that hold wall-clock times and the request window.
constexpr const char* kCompared[] = {
    "SELECT id,owner_uin,feed_key,cell_id,event_type,event_time,title,content,event_summary,actor_uin,actor_name,"
    "original_author_uin,original_author_name,picture_count,pictures_json,video_json,comments_json,raw_json "
    "FROM archive_feeds ORDER BY owner_uin,feed_key",
    "SELECT id,owner_uin,cell_id,published_at,content,author_uin,author_name,category,pictures_json,video_json,"
    "raw_original_json FROM archive_dynamics ORDER BY owner_uin,cell_id",
    "SELECT owner_uin,attach_info,pages,fetched,saved FROM archive_checkpoints ORDER BY owner_uin",
    "SELECT owner_uin,cursor,resume_cursor,page_number,cursor_offset,offset_advance,base_time,error,retry_count,"
    "resolved_at,recovered_records FROM archive_skips ORDER BY owner_uin,cursor_offset,base_time",
};

void expect_same_rows(const std::filesystem::path& archive, const std::filesystem::path& reference) {
  for (const char* sql : kCompared) {
    const Rows got = rows_of(archive, sql);
    const Rows want = rows_of(reference, sql);
    EXPECT_EQ(got.size(), want.size()) << sql;
    const std::size_t common = std::min(got.size(), want.size());
    for (std::size_t i = 0; i < common; ++i)
      if (got[i] != want[i]) {
        ADD_FAILURE() << "row " << i << " differs from the uninterrupted run's\n  " << sql
                      << "\n  got:  " << json(got[i]).dump() << "\n  want: " << json(want[i]).dump();
        break;
      }
  }
}

httplib::Result invoke(httplib::Client& client, const std::string& command, const json& args = json::object()) {
  return client.Post(("/invoke/" + command).c_str(), args.dump(), "application/json");
}

// Signs in with the QR code unless the host still has a session. False when a call fails (the
// host was killed under it).
bool sign_in(httplib::Client& client) {
  auto status = invoke(client, "get_login_status");
  if (!status || status->status != 200) return false;
  if (json::parse(status->body).value("status", "") == "success") return true;
  auto started = invoke(client, "start_qr_login");
  if (!started || started->status != 200) return false;
  auto polled = invoke(client, "poll_qr_login");
  if (!polled || polled->status != 200) return false;
  EXPECT_EQ(json::parse(polled->body).value("status", ""), "success") << polled->body;
  return true;
}

std::uint64_t crash_seed() {
  if (const char* given = std::getenv("TESSALOOM_CRASH_SEED")) return std::strtoull(given, nullptr, 10);
  return std::random_device{}();
}

class CrashConsistency : public ::testing::Test {
 protected:
  ~CrashConsistency() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::filesystem::path root_ = testing::make_temp_dir("tessaloom-crash");
};

TEST_F(CrashConsistency, KilledRunsResumeAndEndWithTheUninterruptedArchive) {
  const std::uint64_t seed = crash_seed();
  SCOPED_TRACE("TESSALOOM_CRASH_SEED=" + std::to_string(seed));

  // The watch of the current cycle, which the fake's threads tell of each feed request.
  std::mutex killer_mutex;
  Killer* killer = nullptr;
  FakeService service;
  const auto endpoints_file = root_ / "endpoints.json";
  testing::write_endpoints_file(endpoints_file, service.server.endpoints());
  service.feed.on_request([&](const FakeFeedRequest&) {
    int delay_ms = 0;
    {
      std::lock_guard lock(killer_mutex);
      if (killer) delay_ms = killer->feed_request();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  });

  KillPlanner planner(seed);
  std::map<KillMoment, int> kills_by_moment;
  int kills = 0;
  int kills_before_commit = 0;  // the kill came after a page's answer and before its commit
  StoredArchive stored;
  std::optional<json> final_record;
  const auto started_at = Clock::now();

  for (int cycle = 1; !final_record; ++cycle) {
    ASSERT_LE(cycle, kMaxCycles) << "the run makes no progress";
    const KillPlan plan = planner.next();
    SCOPED_TRACE("cycle " + std::to_string(cycle) + ", " + std::to_string(stored.positions) + " positions stored, " +
                 plan.describe());
    const std::size_t requests_before = service.feed.requests().size();
    const StoredArchive before = stored;

    std::optional<std::string> answer;
    bool killed = false;
    {
      HostProcess host(root_, {"--endpoints", endpoints_file.string()});
      ASSERT_GT(host.port(), 0) << host.first_line();
      Killer watch(host, plan);
      {
        std::lock_guard lock(killer_mutex);
        killer = &watch;
      }
      httplib::Client client("127.0.0.1", host.port());
      client.set_read_timeout(120, 0);
      if (sign_in(client))
        if (auto run = invoke(client, "start_feed_archive", {{"intervalMs", 2000}}); run && run->status == 200)
          answer = run->body;
      killed = watch.finish();
      {
        std::lock_guard lock(killer_mutex);
        killer = nullptr;
      }
    }  // the host is reaped here

    check_stored_archive(database_file(root_), service.feed, stored);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_GE(stored.positions, before.positions) << "a kill lost stored pages";

    // The run began where the checkpoint pointed: at the first page when there was none.
    const auto requests = service.feed.requests();
    if (requests.size() > requests_before) {
      const FakeFeedRequest& first = requests[requests_before];
      EXPECT_EQ(first.cursor, before.resume_cursor) << "the run did not resume from the checkpoint";
      EXPECT_EQ(first.refresh_type, before.resume_cursor ? "2" : "1");
      const auto requested = static_cast<std::int64_t>(requests.size() - requests_before);
      const bool after_answer = plan.moment != KillMoment::StartingUp && plan.moment != KillMoment::Fetching;
      if (killed && after_answer && (stored.positions - before.positions) / kPageSize < requested)
        ++kills_before_commit;
    }

    if (killed) {
      ++kills;
      ++kills_by_moment[plan.moment];
      if (stored.positions == kItems) final_record = json::object();  // killed just after the last page
    } else {
      ASSERT_TRUE(answer) << "the run ended without an answer and without a kill";
      final_record = json::parse(*answer);
      EXPECT_EQ((*final_record)["status"], "completed") << *answer;
      // The resumed run took its counters from the checkpoint.
      EXPECT_EQ((*final_record)["pages"], kItems / kPageSize) << *answer;
      EXPECT_EQ((*final_record)["fetched"], kItems) << *answer;
      EXPECT_EQ((*final_record)["saved"], kItems) << *answer;
    }
  }

  std::ostringstream summary;
  summary << kills << " kills in "
          << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started_at).count() << " s ("
          << kills_before_commit << " between a page's answer and its commit;";
  for (const auto& [moment, count] : kills_by_moment) summary << " " << moment_name(moment) << " " << count << ";";
  summary << " seed " << seed << ")";
  std::cout << summary.str() << std::endl;
  RecordProperty("kills", summary.str());

  EXPECT_GE(kills, kMinKills);
  EXPECT_GE(kills_before_commit, 1);
  EXPECT_EQ(stored.positions, kItems);

  // The archive of a run of the same feed that is never interrupted, in virtual time.
  TestApp reference(service.server.endpoints());
  testing::sign_in_as(reference, kOwner);
  auto uninterrupted = reference.call("start_feed_archive", {{"intervalMs", 2000}});
  ASSERT_TRUE(uninterrupted && uninterrupted->ok) << (uninterrupted ? uninterrupted->body : "");
  ASSERT_EQ(json::parse(uninterrupted->body)["status"], "completed");
  expect_same_rows(database_file(root_), database_file(reference.root));
}

}  // namespace
}  // namespace tessaloom
