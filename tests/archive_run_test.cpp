/*
 * Tests the feed archive run from start to finish against a fake feed server, a manual clock and a
 * real archive database. Each test builds a Harness and may seed checkpoints, rate-limit windows
 * or skip records straight into the tables. It then starts a run and compares four things: the
 * offsets the feed was asked for, the sleeps the clock recorded, the progress record seen at each
 * request, and the rows left behind. The Harness request hook snapshots progress before it runs a
 * test's own hook, so a test can act in the middle of a run and see the effect only on later
 * requests. The SkipProbe tests cover recording a page that keeps failing and probing forward past
 * it.
 */
#include <gtest/gtest.h>

#include <SQLiteCpp/Statement.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "app/archive_commands.h"
#include "archive/archive_run.h"
#include "archive/database.h"
#include "archive/skip_probe.h"
#include "archive/skip_records.h"
#include "support/fake_feed.h"

namespace tessaloom {
namespace {

using testing::FakeFeed;
using testing::FakeFeedOptions;
using testing::FakeFeedRequest;
using testing::FakeQzoneServer;
using testing::FeedFault;
using testing::kAlways;
using testing::TestApp;

// Used as owner_uin everywhere; window_count hard-codes the same value in its SQL, so the two must
// change together.
const std::string kOwner = "10001";
const std::string k502 = "获取空间动态失败：HTTP 502 Bad Gateway";
const std::string k404 = "获取空间动态失败：HTTP 404 Not Found";
// Checkpoint ages and rate-limit window starts are given relative to this, e.g. kStart - 599 is a
// checkpoint 599 seconds old.
constexpr std::int64_t kStart = 1'750'000'000;  // the test clock's first second

// A signed-in application on a fake feed. Every feed request records the progress record as the
// page would see it at that moment, then runs `on_request` if set.
struct Harness {
  // Fields are built in declaration order, not in the order of this initializer list, so `server`
  // must stay declared before `feed` and `t`, which both read it.
  explicit Harness(FakeFeedOptions options = {}) : feed(server, options), t(server.endpoints()) {
    testing::sign_in_as(t, kOwner);
    // The hook captures `this`; the mutex member already makes Harness neither copyable nor
    // movable, which keeps that pointer valid.
    feed.on_request([this](const FakeFeedRequest& request) {
      // The snapshot is taken outside the lock; a missing record is stored as a default
      // ArchiveProgress, so entry i of `seen` still matches entry i of feed.requests().
      auto snapshot = archive_progress_snapshot(t.archive);
      {
        std::lock_guard lock(mutex);
        seen.push_back(snapshot ? *snapshot : ArchiveProgress{});
      }
      // A test's hook runs after the snapshot, so what it does (cancel, switch account) shows only
      // from the next request on.
      if (on_request) on_request(request);
    });
  }

  // Bypasses the JSON command and returns the final progress record directly; the interval
  // defaults to 0 ms.
  Result<ArchiveProgress> run(std::uint64_t interval_ms = 0) {
    return start_feed_archive(archive_run_states(t.app), interval_ms);
  }
  // Calls value() on the snapshot, so use it only once something has set a progress record.
  ArchiveProgress progress() { return archive_progress_snapshot(t.archive).value(); }
  // The progress record at each feed request.
  std::vector<ArchiveProgress> progress_at_requests() {
    std::lock_guard lock(mutex);
    return seen;
  }
  // Returns the cursor of the first request at `offset` that carried one, or an empty string when
  // there is none.
  std::string cursor_of_request_at(std::int64_t offset) {
    for (const auto& request : feed.requests())
      if (request.offset == offset && request.cursor) return *request.cursor;
    return "";
  }

  FakeQzoneServer server;
  FakeFeed feed;
  TestApp t;
  // Set by a test after construction; the feed hook reads it on every request.
  std::function<void(const FakeFeedRequest&)> on_request;
  std::mutex mutex;
  // One entry per feed request, guarded by `mutex` because the hook may run on another thread.
  std::vector<ArchiveProgress> seen;
};

// ---- the archive database as the tests see it ---------------------------------------------------

std::int64_t single_integer(App& app, const std::string& sql) {
  // Each helper opens its own store connection and reads the first column of the first row.
  auto db = app.store.open();
  SQLite::Statement query(**db, sql);
  query.executeStep();
  return query.getColumn(0).getInt64();
}

// Mirrors archive_checkpoints without owner_uin and updated_at; the defaulted == lets EXPECT_EQ
// compare optional rows.
struct CheckpointRow {
  std::string attach_info;
  std::int64_t pages, fetched, saved;
  bool operator==(const CheckpointRow&) const = default;
};

// Returns nullopt when the owner has no row, which is how the tests check that a finished run
// dropped its checkpoint.
std::optional<CheckpointRow> checkpoint_of(App& app, const std::string& owner = kOwner) {
  auto db = app.store.open();
  SQLite::Statement query(**db, "SELECT attach_info,pages,fetched,saved FROM archive_checkpoints WHERE owner_uin=?1");
  query.bind(1, owner);
  if (!query.executeStep()) return std::nullopt;
  return CheckpointRow{query.getColumn(0).getString(), query.getColumn(1).getInt64(), query.getColumn(2).getInt64(),
                       query.getColumn(3).getInt64()};
}

// `updated_at` sets the checkpoint's age against the test clock; the resume test uses it to land
// on either side of the ten-minute limit.
void seed_checkpoint(App& app, const CheckpointRow& row, std::int64_t updated_at) {
  auto db = app.store.open();
  SQLite::Statement insert(**db,
                           "INSERT INTO archive_checkpoints(owner_uin,attach_info,pages,fetched,saved,updated_at) "
                           "VALUES (?1,?2,?3,?4,?5,?6)");
  insert.bind(1, kOwner);
  insert.bind(2, row.attach_info);
  insert.bind(3, row.pages);
  insert.bind(4, row.fetched);
  insert.bind(5, row.saved);
  insert.bind(6, updated_at);
  insert.exec();
}

// A window seeded with 298 pages leaves room for 2 more under the 300-page limit seen in
// FullWindowEndsLimitedWithRetryAt.
void seed_window(App& app, std::int64_t started, std::int64_t requested) {
  auto db = app.store.open();
  SQLite::Statement insert(
      **db, "INSERT INTO archive_rate_limits(owner_uin,window_started_at,requested_pages) VALUES (?1,?2,?3)");
  insert.bind(1, kOwner);
  insert.bind(2, started);
  insert.bind(3, requested);
  insert.exec();
}

std::int64_t window_count(App& app) {
  return single_integer(app, "SELECT requested_pages FROM archive_rate_limits WHERE owner_uin='10001'");
}

// Mirrors archive_skips; `resolved` is true when resolved_at is set.
struct SkipRow {
  std::string cursor, resume_cursor;
  std::int64_t page_number, cursor_offset, offset_advance, base_time;
  std::string error;
  bool resolved;
  bool operator==(const SkipRow&) const = default;
};

// Lets gtest print failing rows readably; the cursors are left out.
std::ostream& operator<<(std::ostream& out, const SkipRow& r) {
  return out << "{page " << r.page_number << ", offset " << r.cursor_offset << ", advance " << r.offset_advance
             << ", base " << r.base_time << ", " << r.error << (r.resolved ? ", resolved" : "") << "}";
}

std::vector<SkipRow> skip_rows(App& app) {
  auto db = app.store.open();
  SQLite::Statement query(**db,
                          "SELECT cursor,resume_cursor,page_number,cursor_offset,offset_advance,base_time,error,"
                          "resolved_at IS NOT NULL FROM archive_skips ORDER BY id");
  std::vector<SkipRow> rows;
  while (query.executeStep())
    rows.push_back({query.getColumn(0).getString(), query.getColumn(1).getString(), query.getColumn(2).getInt64(),
                    query.getColumn(3).getInt64(), query.getColumn(4).getInt64(), query.getColumn(5).getInt64(),
                    query.getColumn(6).getString(), query.getColumn(7).getInt() != 0});
  return rows;
}

std::int64_t stored_feeds(App& app) { return single_integer(app, "SELECT COUNT(*) FROM archive_feeds"); }

// Each recorded sleep as "pause" (a page pause for the 2,000 ms interval) or its milliseconds.
std::vector<std::string> sleep_kinds(const ManualClock& clock) {
  // Sleeps from 2,000 to 2,500 ms count as page pauses and become "pause"; every other sleep, such
  // as a backoff of 1500, is kept as its millisecond count.
  std::vector<std::string> kinds;
  for (Millis sleep : clock.sleeps())
    kinds.push_back(sleep >= Millis(2000) && sleep <= Millis(2500) ? "pause" : std::to_string(sleep.count()));
  return kinds;
}

std::vector<std::string> repeated(const std::string& text, std::size_t times) {
  return std::vector<std::string>(times, text);
}

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The five waits between the six requests of one failing fetch, doubling from 1500 ms: 1500, 3000,
// 6000, 12000, 24000.
const std::vector<std::string> kSixAttemptBackoffs = {"1500", "3000", "6000", "12000", "24000"};

std::vector<std::string> requested_refresh_types(const FakeFeed& feed) {
  std::vector<std::string> types;
  // The first request of a run is expected to send refresh type "1" and every later one "2".
  for (const auto& request : feed.requests()) types.push_back(request.refresh_type);
  return types;
}

// A feed answer with the given items and next cursor.
FeedFault page_answer(const FakeFeed& feed, std::int64_t first_item, std::int64_t count, const std::string& next) {
  nlohmann::json items = nlohmann::json::array();
  for (std::int64_t i = first_item; i < first_item + count; ++i) items.push_back(feed.item(i));
  return {200, nlohmann::json{{"code", 0}, {"data", {{"vFeeds", items}, {"attachinfo", next}, {"hasmore", 1}}}}.dump()};
}

// ---- whole runs ---------------------------------------------------------------------------------

TEST(ArchiveRun, ThreePagesCompleteAndDropTheCheckpoint) {
  // 25 items at 10 per page give requests at offsets 0, 10 and 20; the third page holds only 5
  // items, and the feed ends there.
  Harness h({.items = 25, .page_size = 10});
  auto answer = start_feed_archive_command(h.t.app, {{"intervalMs", 0}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, R"({"status":"completed","pages":3,"fetched":25,"saved":25,"skipped":0,)"
                     R"("message":"归档完成，共保存 25 条记录","retryAt":null,"batchRetry":null})");
  EXPECT_EQ(h.feed.offsets(), (std::vector<std::int64_t>{0, 10, 20}));
  EXPECT_EQ(requested_refresh_types(h.feed), (std::vector<std::string>{"1", "2", "2"}));
  EXPECT_EQ(h.cursor_of_request_at(10), h.feed.cursor_at(10, 1)) << "the run sends the feed's own next cursor";
  EXPECT_EQ(sleep_kinds(h.t.clock), repeated("pause", 2)) << "a pause between pages, none after the last";
  EXPECT_EQ(h.progress_at_requests()[1].message, "已归档 1 页，共 10 条记录");
  EXPECT_EQ(checkpoint_of(h.t.app), std::nullopt);
  EXPECT_EQ(stored_feeds(h.t.app), 25);
  // Each of the three pages counts once in the rate-limit window.
  EXPECT_EQ(window_count(h.t.app), 3);
}

// The seeded checkpoint points at offset 20 with two pages done. At age 599 s the run resumes
// there; at 600 s it starts again from offset 0.
TEST(ArchiveRun, CheckpointUnderTenMinutesResumesOlderRestarts) {
  struct Case {
    std::int64_t age;
    std::vector<std::int64_t> offsets;
    std::string first_message;
    std::int64_t next_offset, next_loadcount, pages_after_first_store, fetched_after_first_store;
  };
  const Case cases[] = {
      {599, {20, 30}, "已恢复上次进度：2 页，正在继续归档…", 30, 3, 3, 30},
      // The first store replaces the stale counts instead of adding to them.
      {600, {0, 10, 20, 30}, "上次分页位置已超过 10 分钟，正在从第一页重新校验；已保存记录会自动去重。", 10, 1, 1, 10},
  };
  // Both cases end at 4 pages and 35 fetched. The resumed run adds 2 pages and 15 items to the
  // seeded 2 and 20; the restarted run fetches all four pages itself.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.age);
    Harness h({.items = 35, .page_size = 10});
    seed_checkpoint(h.t.app, {h.feed.cursor_at(20, 2), 2, 20, 20}, kStart - c.age);
    std::optional<CheckpointRow> after_first_store;
    h.on_request = [&](const FakeFeedRequest& request) {
      // By the second request the first page has been stored, so this captures the checkpoint the
      // first store wrote.
      if (request.number == 2) after_first_store = checkpoint_of(h.t.app);
    };

    auto final_record = h.run();
    ASSERT_TRUE(final_record) << final_record.error();
    EXPECT_EQ(h.feed.offsets(), c.offsets);
    EXPECT_EQ(h.progress_at_requests().front().message, c.first_message);
    EXPECT_EQ(after_first_store,
              (CheckpointRow{h.feed.cursor_at(c.next_offset, c.next_loadcount), c.pages_after_first_store,
                             c.fetched_after_first_store, c.fetched_after_first_store}));
    EXPECT_EQ(final_record->status, ArchiveStatus::Completed);
    EXPECT_EQ(final_record->pages, 4u);
    EXPECT_EQ(final_record->fetched, 35u);
    EXPECT_EQ(checkpoint_of(h.t.app), std::nullopt);
  }
}

// Each fetch of the first page is six requests separated by the backoffs, and failed fetches are
// followed by waits of 3000 and then 6000 ms. Twelve failures use two fetches, so request 13
// succeeds. kAlways exhausts three fetches, which is 18 requests. A 404 stops after one request
// with no sleep.
TEST(ArchiveRun, FirstPageIsTriedThreeTimesOnlyForPageErrors) {
  const std::string retry1 = "第一页请求失败（" + k502 + "），1/3 次重试中…";
  const std::string retry2 = "第一页请求失败（" + k502 + "），2/3 次重试中…";
  const auto& b = kSixAttemptBackoffs;
  struct Case {
    const char* what;
    FeedFault fault;
    int times;  // failing requests; each fetch makes six
    std::size_t requests;
    std::vector<std::string> sleeps;
    ArchiveStatus status;
    std::string message;
    std::vector<std::string> messages_seen;
  };
  const Case cases[] = {
      {"two failed fetches, then the page",
       FeedFault::http(502),
       12,
       13,
       joined({b, {"3000"}, b, {"6000"}}),
       ArchiveStatus::Completed,
       "归档完成，共保存 5 条记录",
       {"正在准备归档…", retry1, retry2}},
      {"three failed fetches",
       FeedFault::http(502),
       kAlways,
       18,
       joined({b, {"3000"}, b, {"6000"}, b}),
       ArchiveStatus::Error,
       "归档失败：第一页获取空间动态失败（已重试3次）：" + k502,
       {"正在准备归档…", retry1, retry2}},
      {"an error not tied to the page is not tried again",
       FeedFault::http(404),
       kAlways,
       1,
       {},
       ArchiveStatus::Error,
       "归档失败：" + k404,
       {"正在准备归档…"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h({.items = 5, .page_size = 10});
    h.feed.fail_at_offset(0, c.fault, c.times);

    auto final_record = h.run();
    ASSERT_TRUE(final_record) << final_record.error();
    EXPECT_EQ(final_record->status, c.status);
    EXPECT_EQ(final_record->message, c.message);
    EXPECT_EQ(h.feed.requests().size(), c.requests);
    EXPECT_EQ(sleep_kinds(h.t.clock), c.sleeps);
    std::vector<std::string> messages;
    // Collapses runs of equal messages, so each retry message is listed once however many requests
    // it covered.
    for (const auto& seen : h.progress_at_requests())
      if (messages.empty() || messages.back() != seen.message) messages.push_back(seen.message);
    EXPECT_EQ(messages, c.messages_seen);
    // Eighteen requests still count as a single page in the rate-limit window.
    EXPECT_EQ(window_count(h.t.app), 1) << "the tries of the first page count as one page";
  }
}

// Sets the archive's cancel flag during the Nth sleep of the run.
class CancelOnSleep final : public Clock {
 public:
  // Counts calls to sleep_for and sets the cancel flag on the nth call before handing the wait to
  // the inner clock; with n = 0 the count never matches, so it never cancels.
  CancelOnSleep(ManualClock& inner, ArchiveState& archive, std::size_t n) : inner_(inner), archive_(archive), n_(n) {}
  std::chrono::system_clock::time_point now() const override { return inner_.now(); }
  // The flag is set before the inner sleep starts, so a stop check that reads it can end that very
  // wait; ACancelCutsThePauseShort expects the inner clock to record nothing and not move.
  bool sleep_for(Millis duration, const StopCheck& stop = {}) override {
    if (++count_ == n_) archive_.cancel_requested.store(true);
    return inner_.sleep_for(duration, stop);
  }
  void wake_all() override {}

 private:
  ManualClock& inner_;
  ArchiveState& archive_;
  std::size_t n_;
  std::size_t count_ = 0;
};

// With 100 items, cancelling during the fifth sleep (the pause after page 5) stops at 5 pages and
// keeps a checkpoint at offset 50. Cancelling while the last page is fetched still reports
// Cancelled and drops the checkpoint. A cancel made before the run starts is cleared, so that run
// completes.
TEST(ArchiveRun, CancelStopsAtTheNextPageAndWinsOverTheFeedsEnd) {
  struct Case {
    const char* what;
    std::int64_t items;
    std::size_t cancel_on_sleep;    // 0: never
    std::int64_t cancel_at_offset;  // -1: never
    bool cancel_before_start;
    std::vector<std::int64_t> offsets;
    ArchiveStatus status;
    std::uint32_t pages;
    std::optional<std::int64_t> checkpoint_offset;  // loadcount = pages
  };
  const Case cases[] = {
      {"during the pause after page 5", 100, 5, -1, false, {0, 10, 20, 30, 40}, ArchiveStatus::Cancelled, 5, 50},
      {"during the fetch of the last page", 25, 0, 20, false, {0, 10, 20}, ArchiveStatus::Cancelled, 3, std::nullopt},
      {"before the run starts: dropped", 25, 0, -1, true, {0, 10, 20}, ArchiveStatus::Completed, 3, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h({.items = c.items, .page_size = 10});
    CancelOnSleep clock(h.t.clock, h.t.archive, c.cancel_on_sleep);
    // An App that shares all of the harness's parts except the clock; h.run() would use t.app and
    // miss the cancelling clock.
    App app{h.t.shell, h.t.tasks, clock, h.t.archive, *h.t.login, h.t.recycle, h.t.store};
    h.on_request = [&](const FakeFeedRequest& request) {
      if (request.offset == c.cancel_at_offset) cancel_feed_archive(h.t.archive);
    };
    if (c.cancel_before_start) cancel_feed_archive(h.t.archive);

    auto final_record = start_feed_archive(archive_run_states(app), 0);
    ASSERT_TRUE(final_record) << final_record.error();
    EXPECT_EQ(h.feed.offsets(), c.offsets);
    EXPECT_EQ(final_record->status, c.status);
    EXPECT_EQ(final_record->pages, c.pages);
    if (c.status == ArchiveStatus::Cancelled) {
      EXPECT_EQ(final_record->message, "归档已取消");
    }
    std::optional<CheckpointRow> expected;
    if (c.checkpoint_offset)
      expected = CheckpointRow{h.feed.cursor_at(*c.checkpoint_offset, c.pages), c.pages, c.pages * 10, c.pages * 10};
    EXPECT_EQ(checkpoint_of(h.t.app), expected);
  }
}

TEST(ArchiveRun, ACancelCutsThePauseShort) {
  Harness h({.items = 100, .page_size = 10});
  CancelOnSleep clock(h.t.clock, h.t.archive, 1);
  App app{h.t.shell, h.t.tasks, clock, h.t.archive, *h.t.login, h.t.recycle, h.t.store};
  const auto started = h.t.clock.now();

  // A 60-second interval; the cancel set during the first pause must end it without the manual
  // clock advancing.
  auto final_record = start_feed_archive(archive_run_states(app), 60'000);
  ASSERT_TRUE(final_record) << final_record.error();
  EXPECT_EQ(final_record->status, ArchiveStatus::Cancelled);
  EXPECT_EQ(final_record->pages, 1u);
  EXPECT_TRUE(h.t.clock.sleeps().empty()) << "the pause after the first page was waited out";
  EXPECT_EQ(h.t.clock.now(), started);
}

// The window seeded 10 s before kStart at 298 pages allows 2 more pages. retryAt is the window
// start plus 600, i.e. kStart + 590, and the checkpoint sits at offset 20 for the resume.
TEST(ArchiveRun, FullWindowEndsLimitedWithRetryAt) {
  Harness h({.items = 50, .page_size = 10});
  seed_window(h.t.app, kStart - 10, 298);
  auto answer = start_feed_archive_command(h.t.app, {{"intervalMs", 0}});
  ASSERT_TRUE(answer) << answer.error();
  const auto record = nlohmann::json::parse(*answer);
  EXPECT_EQ(record["status"], "limited");
  EXPECT_EQ(record["retryAt"], kStart - 10 + 600);
  EXPECT_EQ(record["pages"], 2);
  EXPECT_EQ(
      record["message"],
      "为防止接口请求过于频繁，每 10 分钟最多归档 300 页。达到限制后已安全暂停，倒计时结束即可从当前进度继续归档。");
  EXPECT_EQ(h.feed.offsets(), (std::vector<std::int64_t>{0, 10}));
  EXPECT_EQ(checkpoint_of(h.t.app), (CheckpointRow{h.feed.cursor_at(20, 2), 2, 20, 20}));
}

// A refusal for a missing login still writes an Error progress record, and that record must not
// block the next run once signed in.
TEST(ArchiveRun, WithoutSessionRejectsAndLeavesErrorThenAcceptsAgain) {
  Harness h({.items = 5});
  clear_login_session(*h.t.login);
  auto refused = h.run();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "尚未登录 QQ 空间");
  EXPECT_EQ(h.progress().status, ArchiveStatus::Error);
  EXPECT_EQ(h.progress().message, "归档失败：尚未登录 QQ 空间");
  EXPECT_TRUE(h.feed.requests().empty());

  testing::sign_in_as(h.t, kOwner);
  auto accepted = h.run();
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_EQ(accepted->status, ArchiveStatus::Completed);
}

// Each refusal must return its text, leave the progress record exactly as it was and send no feed
// request.
TEST(ArchiveRun, RefusalsLeaveTheRecordAlone) {
  struct Case {
    const char* what;
    // Arranges the state; a writer's claim it takes is kept in `held` while the run is asked.
    std::function<void(ArchiveState&, std::optional<Result<WriterClaim>>& held)> arrange;
    std::string refusal;
  };
  const Case cases[] =
      {
          {"a batch retry holds the claim",
           [](ArchiveState& a,
              auto& held) { held.emplace(claim_archive_writer(a.writers, ArchiveWriter::BatchRetry)); },
           std::string(kBatchRetryRunningText)},
          {"a run is active",
           [](ArchiveState& a, auto&) {
    a.progress.status = ArchiveStatus::Running;
    a.progress.pages = 7;
    a.progress.message = "已归档 7 页，共 70 条记录";
           },
           "已有归档任务正在运行"},
          {"the progress lock is broken", [](ArchiveState& a, auto&) { a.progress_broken = true; }, "归档状态锁已损坏"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    std::optional<Result<WriterClaim>> held;
    c.arrange(h.t.archive, held);
    const ArchiveProgress before = h.t.archive.progress;
    auto refused = h.run();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.refusal);
    EXPECT_EQ(h.t.archive.progress, before);
    EXPECT_TRUE(h.feed.requests().empty());
  }
}

// The main thread holds progress_mutex while the run thread starts, then claims a batch retry.
// Whichever claim wins, the other side must be refused.
TEST(ArchiveRun, BatchRetryClaimedWhileTheRunWaitsForTheLockStillExcludesIt) {
  Harness h;
  Result<ArchiveProgress> outcome = fail("not run");
  std::thread run;
  std::optional<Result<WriterClaim>> batch;
  {
    std::lock_guard hold(h.t.archive.progress_mutex);
    run = std::thread([&] { outcome = h.run(); });
    // Give the run the chance to take its claim and wait for the lock; whether or not it got
    // that far, exactly one of the two goes ahead.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    batch.emplace(claim_archive_writer(h.t.archive.writers, ArchiveWriter::BatchRetry));
  }
  run.join();
  // If the batch claim won, the run is refused and progress stays idle; otherwise the batch claim
  // is refused and the run completes.
  if (batch->ok()) {
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), kBatchRetryRunningText);
    EXPECT_EQ(h.progress(), idle_archive_progress());
  } else {
    EXPECT_EQ(batch->error(), kDeleteWhileArchivingText);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->status, ArchiveStatus::Completed);
  }
}

// Request 2 fetches offset 10 and names its own cursor as the next one. The run must stop without
// storing that page, leaving 10 stored items and the checkpoint from page 1.
TEST(ArchiveRun, RepeatedCursorStopsBeforeStoring) {
  Harness h({.items = 30, .page_size = 10});
  // The second page names the cursor that fetched it as its next one.
  h.feed.fail_request(2, page_answer(h.feed, 10, 10, h.feed.cursor_at(10, 1)));
  auto final_record = h.run();
  ASSERT_TRUE(final_record) << final_record.error();
  EXPECT_EQ(final_record->status, ArchiveStatus::Error);
  EXPECT_EQ(final_record->message, "归档失败：检测到重复分页游标，已停止以避免死循环");
  EXPECT_EQ(final_record->pages, 1u);
  EXPECT_EQ(stored_feeds(h.t.app), 10);
  EXPECT_EQ(checkpoint_of(h.t.app), (CheckpointRow{h.feed.cursor_at(10, 1), 1, 10, 10}));
}

// The account is switched during the first request. Page 1 is still stored, with a checkpoint
// under the first owner, and the run stops before asking for offset 10.
TEST(ArchiveRun, AccountChangedDuringRunEndsWithError) {
  Harness h({.items = 30, .page_size = 10});
  h.on_request = [&](const FakeFeedRequest& request) {
    if (request.number == 1) testing::sign_in_as(h.t, "20002");
  };
  auto final_record = h.run();
  ASSERT_TRUE(final_record) << final_record.error();
  EXPECT_EQ(final_record->status, ArchiveStatus::Error);
  EXPECT_EQ(final_record->message, "归档失败：登录账号已变更，请重新开始归档");
  EXPECT_EQ(h.feed.offsets(), (std::vector<std::int64_t>{0}));
  EXPECT_EQ(checkpoint_of(h.t.app), (CheckpointRow{h.feed.cursor_at(10, 1), 1, 10, 10}));
  EXPECT_EQ(checkpoint_of(h.t.app, "20002"), std::nullopt);
}

// ---- failed and known positions -----------------------------------------------------------------

TEST(SkipProbe, FailedPageIsRecordedAndProbedPast) {
  struct Fault {
    std::int64_t offset;
    FeedFault fault;
    // Fails every request at this offset or beyond, not just this one.
    bool from = false;  // this offset and every later one
  };
  const auto f502 = FeedFault::http(502);
  const auto& b = kSixAttemptBackoffs;
  const std::string give_up = "异常位置已保存到待重试列表，但向后探测至偏移 +4096 后仍无法取得下一页：";
  const std::string after_skip = "归档完成，共保存 ";
  const std::string skipped_note = " 条记录；另有 1 个异常位置已跳过，可在下方单独重试";
  struct Case {
    const char* what;
    std::vector<Fault> faults;
    std::vector<std::int64_t> offsets;  // the page at 10 fails
    std::vector<std::string> sleeps;
    std::string message;
    // Case 3 and case 4 leave a record whose advance stays 0; case 5 leaves none, because its page
    // error is not tied to the page.
    std::optional<std::int64_t> advance;                            // of the skip record; none: no record
    std::vector<std::pair<std::int64_t, std::string>> messages_at;  // at the first request of an offset
  };
  const Case cases[] = {
      {"1, 2, 4 fail, 8 works; narrowing: 6 works, 5 fails",
       {{10, f502}, {11, f502}, {12, f502}, {14, f502}, {15, f502}},
       {0, 10, 10, 10, 10, 10, 10, 11, 12, 14, 18, 16, 15, 26, 36},
       joined({{"pause"}, b, repeated("pause", 7)}),
       after_skip + "34" + skipped_note,
       6,
       {{11, "已记录异常位置，正在尝试从偏移 +1 恢复归档…"},
        {18, "已记录异常位置，正在尝试从偏移 +8 恢复归档…"},
        {16, "已找到可恢复位置，正在缩小跳过范围（偏移 +6）…"},
        {15, "已找到可恢复位置，正在缩小跳过范围（偏移 +5）…"},
        {26, "已跳过 1 个异常位置并继续归档；当前 2 页，共 20 条记录"},
        {36, "已归档 3 页，共 30 条记录"}}},
      {"1 works at once: no narrowing",
       {{10, f502}},
       {0, 10, 10, 10, 10, 10, 10, 11, 21, 31},
       joined({{"pause"}, b, repeated("pause", 2)}),
       after_skip + "39" + skipped_note,
       1,
       {{21, "已跳过 1 个异常位置并继续归档；当前 2 页，共 20 条记录"}}},
      {"every offset up to 4096 fails",
       {{10, f502, true}},
       {0, 10, 10, 10, 10, 10, 10, 11, 12, 14, 18, 26, 42, 74, 138, 266, 522, 1034, 2058, 4106},
       joined({{"pause"}, b, repeated("pause", 13)}),
       "归档失败：" + give_up + k502,
       0,
       {}},
      {"a probe answer not tied to the page ends the run",
       {{10, f502}, {11, f502}, {12, FeedFault::http(404)}},
       {0, 10, 10, 10, 10, 10, 10, 11, 12},
       joined({{"pause"}, b, {"pause"}}),
       "归档失败：" + k404,
       0,
       {}},
      {"a page error not tied to the page is not recorded",
       {{10, FeedFault::http(404)}},
       {0, 10},
       {"pause"},
       "归档失败：" + k404,
       std::nullopt,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h({.items = 40, .page_size = 10});
    for (const auto& fault : c.faults) {
      if (fault.from) h.feed.fail_from_offset(fault.offset, fault.fault);
      else h.feed.fail_at_offset(fault.offset, fault.fault);
    }
    std::vector<SkipRow> rows_at_first_probe;
    h.on_request = [&](const FakeFeedRequest& request) {
      // Captures the skip rows at the first probe to show the record, with advance 0, exists
      // before any probing.
      if (request.offset == 11 && rows_at_first_probe.empty()) rows_at_first_probe = skip_rows(h.t.app);
    };

    auto final_record = h.run();
    ASSERT_TRUE(final_record) << final_record.error();
    EXPECT_EQ(h.feed.offsets(), c.offsets);
    EXPECT_EQ(sleep_kinds(h.t.clock), c.sleeps);
    EXPECT_EQ(final_record->message, c.message);

    const std::string failing = h.feed.cursor_at(10, 1);
    const std::int64_t base = h.feed.options().basetime;
    std::vector<SkipRow> expected_rows;
    if (c.advance) {
      // With advance 0 the resume cursor is still the failing one; otherwise it is the cursor that
      // was sent at offset 10 + advance.
      const std::string resume = *c.advance == 0 ? failing : h.cursor_of_request_at(10 + *c.advance);
      expected_rows.push_back({failing, resume, 2, 10, *c.advance, base, k502, false});
      EXPECT_EQ(rows_at_first_probe, (std::vector<SkipRow>{{failing, failing, 2, 10, 0, base, k502, false}}))
          << "written before the first probe";
    }
    EXPECT_EQ(skip_rows(h.t.app), expected_rows);
    EXPECT_EQ(final_record->skipped, expected_rows.size());

    const auto requests = h.feed.requests();
    const auto seen = h.progress_at_requests();
    for (const auto& [offset, message] : c.messages_at) {
      // Finds the first request at the offset; because `seen` has one entry per request, the same
      // index gives the progress at that moment.
      std::size_t at = 0;
      while (at < requests.size() && requests[at].offset != offset) ++at;
      ASSERT_LT(at, requests.size()) << offset;
      EXPECT_EQ(seen[at].message, message) << "at offset " << offset;
    }
  }
}

// The seeded checkpoint points at the failing cursor, and the open skip record holds advance 3.
// The run must start probing at offset 13 without fetching offset 10 again. With 30 items it
// fetches 13–22 and 23–29, so 10 seeded + 17 = 27 fetched over 3 pages. The record keeps its
// stored error and takes the cursor sent at 13 as its resume cursor.
TEST(SkipProbe, KnownPositionIsProbedFromItsAdvanceWithoutRefetching) {
  Harness h({.items = 30, .page_size = 10});
  const std::string failing = h.feed.cursor_at(10, 1);
  const std::string stored_error = "QQ 空间动态接口返回错误 -1：服务繁忙";
  seed_checkpoint(h.t.app, {failing, 1, 10, 10}, kStart - 5);
  ASSERT_TRUE(upsert_skip_record(h.t.app.store, h.t.app.clock, kOwner,
                                 {failing, failing, 2, 10, h.feed.options().basetime, 3, stored_error}));

  auto final_record = h.run();
  ASSERT_TRUE(final_record) << final_record.error();
  EXPECT_EQ(h.feed.offsets(), (std::vector<std::int64_t>{13, 23})) << "the first probe at the stored advance works";
  EXPECT_EQ(sleep_kinds(h.t.clock), repeated("pause", 1)) << "no pause before the probe, none after the last page";
  const auto first = h.progress_at_requests().front();
  EXPECT_EQ(first.message, "已记录异常位置，正在尝试从偏移 +3 恢复归档…");
  EXPECT_EQ(first.skipped, 1u);
  EXPECT_EQ(final_record->status, ArchiveStatus::Completed);
  EXPECT_EQ(final_record->pages, 3u);
  EXPECT_EQ(final_record->fetched, 27u);
  EXPECT_EQ(skip_rows(h.t.app), (std::vector<SkipRow>{{failing, h.cursor_of_request_at(13), 2, 10, 3,
                                                       h.feed.options().basetime, stored_error, false}}));
}

}  // namespace
}  // namespace tessaloom
