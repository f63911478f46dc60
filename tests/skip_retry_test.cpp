/*
 * Exercises the archive skip-record commands (listing, clearing resolved records, retrying one
 * record and retrying all in a batch) against a real archive database and a fake feed server.
 * Helpers write archive_skips rows straight through SQLite and read retry columns, counts and
 * progress back, so each test can set up a state and check what a command changed. Commands take
 * JSON arguments, and answer_text flattens each result into one comparable string, prefixing
 * failures with "ERROR ". FeedFixture joins a fake server, a 30-item feed paged by 10 and a
 * signed-in app, so retrying a skipped page recovers 10 records. The batch tests use ProgressLog
 * to see published progress at every feed request and ActingClock to act during a chosen pause.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/Statement.h>

#include "app/archive_commands.h"
#include "archive/archive_state.h"
#include "archive/database.h"
#include "archive/error_text.h"
#include "archive/skip_commands.h"
#include "support/fake_feed.h"
#include "support/fake_qzone_server.h"
#include "support/test_app.h"

namespace tessaloom {
namespace {

using namespace std::chrono_literals;
using testing::FakeFeed;
using testing::FakeQzoneServer;
using testing::FeedFault;
using testing::sign_in_as;
using testing::TestApp;

// Owner of default rows; the count queries below filter on the same literal, while foreign rows
// use 20002.
const std::string kOwner = "10001";

// ---- rows of archive_skips --------------------------------------------------------------------

struct SkipRow {
  std::string owner = kOwner;
  std::string cursor = "cursor";
  std::int64_t page_number = 2;
  std::int64_t cursor_offset = 10;
  std::int64_t offset_advance = 5;
  std::int64_t base_time = 1'749'990'000;
  // Default failure text, which the list test expects back verbatim.
  std::string error = "获取空间动态失败：HTTP 502 Bad Gateway";
  std::int64_t skipped_at = 100;
  std::int64_t retry_count = 0;
  // An empty optional leaves the parameter unbound, and SQLite stores an unbound parameter as
  // NULL.
  std::optional<std::int64_t> last_retry_at = std::nullopt;
  std::optional<std::int64_t> resolved_at = std::nullopt;
  std::int64_t recovered_records = 0;
};

// Uses EXPECT rather than ASSERT because gtest's fatal assertions only compile in functions
// returning void.
std::int64_t insert_skip(TestApp& t, const SkipRow& row) {
  auto db = t.app.store.open();
  EXPECT_TRUE(db.ok()) << (db.ok() ? "" : db.error());
  // resume_cursor is fixed to a literal, since the retry tests check that requests use cursor
  // instead.
  SQLite::Statement insert(**db,
                           "INSERT INTO archive_skips (owner_uin,cursor,resume_cursor,page_number,cursor_offset,"
                           "offset_advance,base_time,error,skipped_at,retry_count,last_retry_at,resolved_at,"
                           "recovered_records) VALUES (?1,?2,'resume',?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)");
  insert.bind(1, row.owner);
  insert.bind(2, row.cursor);
  insert.bind(3, row.page_number);
  insert.bind(4, row.cursor_offset);
  insert.bind(5, row.offset_advance);
  insert.bind(6, row.base_time);
  insert.bind(7, row.error);
  insert.bind(8, row.skipped_at);
  insert.bind(9, row.retry_count);
  // Parameters 10 and 11 are bound only when set, so a missing time stays NULL as an unresolved
  // record needs.
  if (row.last_retry_at) insert.bind(10, *row.last_retry_at);
  if (row.resolved_at) insert.bind(11, *row.resolved_at);
  insert.bind(12, row.recovered_records);
  insert.exec();
  // The connection's last rowid is the new record's id, which tests pass to the retry command.
  return (*db)->getLastInsertRowid();
}

// The void return allows ASSERT, which returns early when the store cannot be opened; exec also
// runs several semicolon-separated statements.
void exec_sql(TestApp& t, const std::string& sql) {
  auto db = t.app.store.open();
  ASSERT_TRUE(db.ok()) << db.error();
  (*db)->exec(sql);
}

// The columns a retry updates, read back as stored.
struct StoredRetry {
  std::int64_t retry_count = 0;
  std::optional<std::int64_t> last_retry_at = std::nullopt;
  std::optional<std::int64_t> resolved_at = std::nullopt;
  std::string error;
  std::int64_t recovered_records = 0;
};

std::optional<std::int64_t> nullable(const SQLite::Column& column) {
  if (column.isNull()) return std::nullopt;
  return column.getInt64();
}

// The SELECT's column order matches the field order of StoredRetry, which the brace initialisation
// below relies on.
StoredRetry stored_retry(TestApp& t, std::int64_t id) {
  auto db = t.app.store.open();
  EXPECT_TRUE(db.ok());
  SQLite::Statement read(**db,
                         "SELECT retry_count,last_retry_at,resolved_at,error,recovered_records FROM archive_skips "
                         "WHERE id=?1");
  read.bind(1, id);
  EXPECT_TRUE(read.executeStep()) << "no row " << id;
  return {read.getColumn(0).getInt64(), nullable(read.getColumn(1)), nullable(read.getColumn(2)),
          read.getColumn(3).getString(), read.getColumn(4).getInt64()};
}

// Reads only the first column of the first row, so it serves both COUNT(*) and single-value
// queries such as requested_pages.
std::int64_t count_rows(TestApp& t, const std::string& sql) {
  auto db = t.app.store.open();
  EXPECT_TRUE(db.ok());
  SQLite::Statement count(**db, sql);
  count.executeStep();
  return count.getColumn(0).getInt64();
}

// The retry stamps times from the same manual clock, so tests can compare stored times with this
// value exactly.
std::int64_t now_secs(TestApp& t) { return unix_now_secs(t.app.clock); }

ArchiveProgress progress_of(TestApp& t) { return archive_progress_snapshot(t.archive).value(); }

// ---- answers ------------------------------------------------------------------------------------

std::string answer_text(const CommandResult& result) { return result.ok() ? *result : "ERROR " + result.error(); }

CommandResult list_skips(TestApp& t) { return list_archive_skips_command(t.app, nlohmann::json::object()); }
CommandResult clear_resolved(TestApp& t) {
  return clear_resolved_archive_skips_command(t.app, nlohmann::json::object());
}
CommandResult retry_skip(TestApp& t, std::int64_t id) {
  return retry_archive_skip_command(t.app, nlohmann::json{{"id", id}});
}
// The batch pause length travels as intervalMs; 2000 ms is the default the batch tests assume.
CommandResult retry_all(App& app, std::uint64_t interval_ms = 2000) {
  return retry_all_archive_skips_command(app, nlohmann::json{{"intervalMs", interval_ms}});
}

// Keeps the listed order, so comparisons also check the sort.
std::vector<std::int64_t> listed_ids(TestApp& t) {
  std::vector<std::int64_t> ids;
  const auto listed = list_skips(t);
  EXPECT_TRUE(listed.ok()) << answer_text(listed);
  if (!listed.ok()) return ids;
  // The answer is a JSON array; only each entry's id is kept.
  for (const auto& skip : nlohmann::json::parse(*listed)) ids.push_back(skip.at("id").get<std::int64_t>());
  return ids;
}

// ---- list and clear -----------------------------------------------------------------------------

TEST(SkipCommands, SignedOutAnswersTheSessionText) {
  // A fresh app with no sign-in: every command must answer the session text before touching
  // anything.
  TestApp t;
  const std::vector<std::pair<const char*, std::function<CommandResult()>>> commands = {
      {"list", [&] { return list_skips(t); }},
      {"clear", [&] { return clear_resolved(t); }},
      {"retry", [&] { return retry_skip(t, 1); }},
      {"retry all", [&] { return retry_all(t.app); }},
  };
  for (const auto& [what, run] : commands) EXPECT_EQ(answer_text(run()), "ERROR 尚未登录 QQ 空间") << what;
  // A refused batch must not leave its writer claim behind.
  EXPECT_FALSE(archive_writer_holds(t.archive.writers, ArchiveWriter::BatchRetry));
}

// Rows are inserted out of display order, so the sort must come from the columns, not from ids.
TEST(SkipList, ListsTheOwnersRecordsUnresolvedFirstNewestFirst) {
  TestApp t;
  sign_in_as(t);
  // With no rows the list is an empty JSON array, not an error.
  EXPECT_EQ(answer_text(list_skips(t)), "[]");

  SkipRow older;
  older.skipped_at = 100;
  SkipRow newer;
  newer.skipped_at = 200;
  newer.page_number = 7;
  newer.cursor_offset = 60;
  // A negative offset advance is listed as is, unlike a negative page number, which fails the
  // list.
  newer.offset_advance = -1;
  newer.base_time = 1'749'000'000;
  newer.error = "解析空间动态失败：EOF";
  SkipRow resolved;
  resolved.skipped_at = 300;
  resolved.retry_count = 2;
  resolved.last_retry_at = 400;
  resolved.resolved_at = 400;
  resolved.recovered_records = 10;
  resolved.cursor_offset = 90;
  SkipRow foreign;
  foreign.owner = "20002";
  // Newest of all, yet excluded because it belongs to another owner.
  foreign.skipped_at = 500;

  const std::int64_t older_id = insert_skip(t, older);
  const std::int64_t resolved_id = insert_skip(t, resolved);
  const std::int64_t newer_id = insert_skip(t, newer);
  insert_skip(t, foreign);

  // Unresolved rows come first, newest skipped_at first (200 then 100); the resolved row follows
  // despite its 300. Cursors are not part of the answer.
  const std::string expected =
      "[{\"id\":" + std::to_string(newer_id) +
      ",\"pageNumber\":7,\"cursorOffset\":60,\"offsetAdvance\":-1,\"baseTime\":1749000000,"
      "\"error\":\"解析空间动态失败：EOF\",\"skippedAt\":200,\"retryCount\":0,\"lastRetryAt\":null,"
      "\"resolvedAt\":null,\"recoveredRecords\":0},"
      "{\"id\":" +
      std::to_string(older_id) +
      ",\"pageNumber\":2,\"cursorOffset\":10,\"offsetAdvance\":5,\"baseTime\":1749990000,"
      "\"error\":\"获取空间动态失败：HTTP 502 Bad Gateway\",\"skippedAt\":100,\"retryCount\":0,"
      "\"lastRetryAt\":null,\"resolvedAt\":null,\"recoveredRecords\":0},"
      "{\"id\":" +
      std::to_string(resolved_id) +
      ",\"pageNumber\":2,\"cursorOffset\":90,\"offsetAdvance\":5,\"baseTime\":1749990000,"
      "\"error\":\"获取空间动态失败：HTTP 502 Bad Gateway\",\"skippedAt\":300,\"retryCount\":2,"
      "\"lastRetryAt\":400,\"resolvedAt\":400,\"recoveredRecords\":10}]";
  EXPECT_EQ(answer_text(list_skips(t)), expected);
}

TEST(SkipList, AnUnreadableRowFailsTheWholeList) {
  struct Case {
    const char* what;
    const char* column;
    const char* value;
    const char* reason;
  };
  // 4294967296 is 2^32, one past the largest 32-bit unsigned count; the blob, text and real
  // literals keep their SQLite storage types.
  const std::vector<Case> cases = {
      {"negative page number", "page_number", "-1", "超出范围"},
      {"retry count beyond 32 bits", "retry_count", "4294967296", "超出范围"},
      {"negative recovered records", "recovered_records", "-1", "超出范围"},
      {"error stored as a blob", "error", "X'41'", "不是文本"},
      {"skip time stored as text", "skipped_at", "'yesterday'", "不是整数"},
      {"resolved time stored as real", "resolved_at", "1.5", "不是整数"},
  };
  // Each case gets a fresh app, so one corrupted row cannot leak into the next case.
  for (const auto& c : cases) {
    TestApp t;
    sign_in_as(t);
    insert_skip(t, SkipRow{});
    // A valid row stays beside the bad one, showing that one unreadable row fails the whole
    // answer.
    const std::int64_t bad = insert_skip(t, SkipRow{.cursor_offset = 20, .skipped_at = 50});
    exec_sql(t,
             std::string("UPDATE archive_skips SET ") + c.column + "=" + c.value + " WHERE id=" + std::to_string(bad));
    const auto listed = list_skips(t);
    ASSERT_FALSE(listed.ok()) << c.what << ": " << *listed;
    EXPECT_TRUE(listed.error().starts_with("解析异常跳过列表失败：")) << c.what << ": " << listed.error();
    EXPECT_NE(listed.error().find(c.reason), std::string::npos) << c.what << ": " << listed.error();
    // The column is named inside full-width parentheses after the reason.
    EXPECT_NE(listed.error().find(std::string("（") + c.column + "）"), std::string::npos)
        << c.what << ": " << listed.error();
  }
}

// The answer is the number of deleted rows, as text.
TEST(SkipClear, DeletesOnlyTheOwnersResolvedRecords) {
  TestApp t;
  sign_in_as(t);
  EXPECT_EQ(answer_text(clear_resolved(t)), "0");

  const std::int64_t unresolved = insert_skip(t, SkipRow{.cursor_offset = 10});
  // Each row gets its own cursor offset so the rows differ in position.
  insert_skip(t, SkipRow{.cursor_offset = 20, .resolved_at = 500});
  insert_skip(t, SkipRow{.cursor_offset = 30, .resolved_at = 600});
  // Resolved, but another owner's, so it must survive the clear.
  insert_skip(t, SkipRow{.owner = "20002", .cursor_offset = 40, .resolved_at = 700});

  EXPECT_EQ(answer_text(clear_resolved(t)), "2");
  EXPECT_EQ(listed_ids(t), std::vector<std::int64_t>{unresolved});
  EXPECT_EQ(count_rows(t, "SELECT COUNT(*) FROM archive_skips WHERE owner_uin='20002'"), 1);
  // A second clear has nothing left to delete.
  EXPECT_EQ(answer_text(clear_resolved(t)), "0");
}

// ---- one record ---------------------------------------------------------------------------------

struct FeedFixture {
  // Members are built in declaration order: the server must exist before the feed and the app that
  // use it.
  FakeQzoneServer server;
  // 30 items at 10 per page give pages at offsets 0, 10 and 20, each restoring 10 records.
  FakeFeed feed{server, {.items = 30, .page_size = 10}};
  TestApp t{server.endpoints()};
  FeedFixture() { sign_in_as(t); }

  // An unresolved record of the position at `offset`, skipped at `skipped_at`.
  std::int64_t skip_at(std::int64_t offset, std::int64_t skipped_at) {
    // The stored cursor is the feed's own cursor for that offset, so a retry refetches exactly
    // that page.
    return insert_skip(t, SkipRow{.cursor = feed.cursor_at(offset), .cursor_offset = offset, .skipped_at = skipped_at});
  }
};

TEST(SkipRetry, ASuccessfulRefetchStoresThePageAndResolvesTheRecord) {
  FeedFixture f;
  const std::int64_t id = f.skip_at(10, 100);
  f.skip_at(20, 200);  // stays unresolved
  // Stale on purpose: after the retry the count reads 1, the one unresolved row left, not 5 minus
  // one.
  set_skipped_count(f.t.archive, 5);

  EXPECT_EQ(answer_text(retry_skip(f.t, id)),
            R"({"success":true,"message":"重试成功，已恢复 10 条接口记录","recoveredRecords":10})");

  const auto requests = f.feed.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].refresh_type, "2");
  // A retry requests with refresh type "2" and the stored cursor of the failing page.
  EXPECT_EQ(requests[0].cursor, f.feed.cursor_at(10));  // the failing position, not the resume cursor

  const StoredRetry row = stored_retry(f.t, id);
  EXPECT_EQ(row.retry_count, 1);
  EXPECT_EQ(row.last_retry_at, now_secs(f.t));
  // A successful retry stamps resolved_at with the same time as the attempt.
  EXPECT_EQ(row.resolved_at, row.last_retry_at);
  EXPECT_EQ(row.recovered_records, 10);
  EXPECT_EQ(count_rows(f.t, "SELECT COUNT(*) FROM archive_feeds WHERE owner_uin='10001'"), 10);
  EXPECT_EQ(progress_of(f.t).skipped, 1u);
  // A retry counts against the request window, as one requested page.
  EXPECT_EQ(count_rows(f.t, "SELECT requested_pages FROM archive_rate_limits WHERE owner_uin='10001'"), 1);
}

TEST(SkipRetry, AFailedRefetchKeepsTheRecordWithItsLatestFailure) {
  FeedFixture f;
  const std::int64_t id = f.skip_at(10, 100);
  const std::int64_t first_try = now_secs(f.t);

  // The fault fires once; a second fault is set before the next try.
  f.feed.fail_at_offset(10, FeedFault::http(404), 1);
  EXPECT_EQ(answer_text(retry_skip(f.t, id)),
            R"({"success":false,"message":"重试仍然失败：获取空间动态失败：HTTP 404 Not Found","recoveredRecords":0})");
  // A failed try still stamps the attempt time.
  EXPECT_EQ(stored_retry(f.t, id).last_retry_at, first_try);

  f.t.clock.advance(60s);
  // The padded, multi-line message comes back with single spaces between its words.
  f.feed.fail_at_offset(10, FeedFault::api_error(-10000, "  权限 \n\t 不足  "), 1);
  EXPECT_EQ(
      answer_text(retry_skip(f.t, id)),
      R"({"success":false,"message":"重试仍然失败：QQ 空间动态接口返回错误 -10000： 权限 不足","recoveredRecords":0})");

  const StoredRetry row = stored_retry(f.t, id);
  EXPECT_EQ(row.retry_count, 2);
  EXPECT_EQ(row.last_retry_at, first_try + 60);
  // The stored error is replaced by the latest failure, without the answer's prefix.
  EXPECT_EQ(row.error, "QQ 空间动态接口返回错误 -10000： 权限 不足");
  EXPECT_EQ(row.resolved_at, std::nullopt);
  EXPECT_EQ(row.recovered_records, 0);
  EXPECT_EQ(count_rows(f.t, "SELECT COUNT(*) FROM archive_feeds"), 0);
}

TEST(SkipRetry, RecordsThatCannotBeRetriedAreAnsweredWithoutARequest) {
  FeedFixture f;
  // Already resolved with three earlier tries; answering it must not add a fourth.
  const std::int64_t resolved = insert_skip(
      f.t, SkipRow{.cursor = f.feed.cursor_at(10), .retry_count = 3, .last_retry_at = 50, .resolved_at = 50});
  const std::int64_t foreign = insert_skip(f.t, SkipRow{.owner = "20002", .cursor = f.feed.cursor_at(20)});

  struct Case {
    const char* what;
    std::int64_t id;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"already resolved", resolved, R"({"success":true,"message":"该异常位置已经重试成功","recoveredRecords":0})"},
      {"another account's record", foreign, "ERROR 找不到这条异常跳过记录"},
      {"unknown id", foreign + 100, "ERROR 找不到这条异常跳过记录"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer_text(retry_skip(f.t, c.id)), c.answer) << c.what;

  // None of the three cases reaches the feed.
  EXPECT_TRUE(f.feed.requests().empty());
  EXPECT_EQ(stored_retry(f.t, resolved).retry_count, 3);
  EXPECT_EQ(stored_retry(f.t, foreign).retry_count, 0);
}

TEST(SkipRetry, AFullRequestWindowRefusesTheRetry) {
  FeedFixture f;
  const std::int64_t id = f.skip_at(10, 100);
  // The window started 30 s ago with 300 pages already used, the limit the batch test below
  // reaches from 299.
  const std::int64_t started = now_secs(f.t) - 30;
  exec_sql(f.t, "INSERT INTO archive_rate_limits(owner_uin,window_started_at,requested_pages) VALUES ('10001'," +
                    std::to_string(started) + ",300)");

  // The answer names the window's end, started + 600; with started = now − 30 that is 570 s from
  // now.
  EXPECT_EQ(answer_text(retry_skip(f.t, id)),
            "ERROR 请求频率保护中，请在 " + std::to_string(started + 600) + " 后重试");
  EXPECT_TRUE(f.feed.requests().empty());
  EXPECT_EQ(stored_retry(f.t, id).retry_count, 0);
}

// A single retry holds the writers' claim until its page is stored: deleting everything meanwhile
// is refused, so the page is never written back into a database file the deletion removed.
TEST(SkipRetry, DeletingEverythingWhileARetryWaitsForItsPageIsRefused) {
  FeedFixture f;
  const std::int64_t id = f.skip_at(10, 100);
  std::promise<void> fetching;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The hook signals that a request is in flight, then holds the page until released.
  f.feed.on_request([&fetching, released](const testing::FakeFeedRequest&) {
    fetching.set_value();
    released.wait();  // a slow page
  });
  std::thread retry_thread;
  // A placeholder result; the retry thread overwrites it.
  CommandResult retried = fail("not run");
  retry_thread = std::thread([&] { retried = retry_skip(f.t, id); });
  // Waits until the retry has sent its request, so the deletion lands while the retry still holds
  // the claim.
  fetching.get_future().wait();

  const auto refused = f.t.call("delete_all_app_data");
  // Released only after the deletion has answered, so the refusal cannot come from a finished
  // retry.
  release.set_value();
  retry_thread.join();
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(refused->body, "归档任务运行时不能删除数据，请先取消任务");
  // A refused deletion leaves the sign-in in place.
  EXPECT_TRUE(f.t.login->session.has_value());
  EXPECT_EQ(answer_text(retried),
            R"({"success":true,"message":"重试成功，已恢复 10 条接口记录","recoveredRecords":10})");

  // Once the retry has ended, the deletion goes through and nothing brings the file back.
  const auto deleted = f.t.call("delete_all_app_data");
  ASSERT_TRUE(deleted && deleted->ok) << deleted->body;
  EXPECT_FALSE(std::filesystem::exists(f.t.root / "data" / kArchiveDatabaseFile));
}

// ---- batch --------------------------------------------------------------------------------------

// The batch progress as the page sees it at each feed request.
struct ProgressLog {
  // Guards both vectors, which the feed's request hook fills.
  std::mutex mutex;
  std::vector<std::optional<BatchRetryProgress>> seen;
  std::vector<bool> claimed;

  void watch(FakeFeed& feed, ArchiveState& archive) {
    feed.on_request([this, &archive](const testing::FakeFeedRequest&) {
      auto snapshot = archive_progress_snapshot(archive);
      std::lock_guard lock(mutex);
      // Empty when the snapshot fails or no batch is published.
      seen.push_back(snapshot.ok() ? snapshot->batch_retry : std::nullopt);
      claimed.push_back(archive_writer_holds(archive.writers, ArchiveWriter::BatchRetry));
    });
  }
};

// Total paused time across every recorded sleep slice.
Millis total_of(const std::vector<Millis>& sleeps) { return std::accumulate(sleeps.begin(), sleeps.end(), Millis(0)); }

TEST(SkipBatch, RetriesOldestFirstCountingEachOutcome) {
  FeedFixture f;
  // Skip times, not offsets or ids, set the batch order: 100, 200, 300 gives offsets 20, 0, 10.
  const std::int64_t first = f.skip_at(20, 100);
  const std::int64_t second = f.skip_at(0, 200);
  const std::int64_t third = f.skip_at(10, 300);
  // No count is given, so the page at offset 0 fails every time.
  f.feed.fail_at_offset(0, FeedFault::http(404));
  ProgressLog log;
  log.watch(f.feed, f.t.archive);

  EXPECT_EQ(answer_text(retry_all(f.t.app, 2000)), R"({"total":3,"recovered":2,"failed":1,"recoveredRecords":20})");

  EXPECT_EQ(f.feed.offsets(), (std::vector<std::int64_t>{20, 0, 10}));
  // Seen just before each request: the 1-based record in hand, the total, then recovered, failed
  // and recovered records so far; the third entry reflects one success and the 404.
  const std::vector<std::optional<BatchRetryProgress>> published = {
      BatchRetryProgress{1, 3, 0, 0, 0},
      BatchRetryProgress{2, 3, 1, 0, 10},
      BatchRetryProgress{3, 3, 1, 1, 10},
  };
  EXPECT_EQ(log.seen, published);
  // The claim is held during every request of the batch.
  EXPECT_EQ(log.claimed, std::vector<bool>(3, true));

  EXPECT_TRUE(stored_retry(f.t, first).resolved_at.has_value());
  EXPECT_FALSE(stored_retry(f.t, second).resolved_at.has_value());
  EXPECT_TRUE(stored_retry(f.t, third).resolved_at.has_value());

  // A pause after every record, the last included, slept in slices of at most 200 ms.
  const auto sleeps = f.t.clock.sleeps();
  for (const Millis slice : sleeps) EXPECT_LE(slice, 200ms);
  // Three pauses of 2000 ms give at least 6000 ms; the upper bound allows up to 500 ms more per
  // pause.
  EXPECT_GE(total_of(sleeps), 3 * 2000ms);
  EXPECT_LE(total_of(sleeps), 3 * 2500ms);

  const ArchiveProgress after = progress_of(f.t);
  EXPECT_EQ(after.batch_retry, std::nullopt);
  // Only the still-failing page at offset 0 stays counted as skipped.
  EXPECT_EQ(after.skipped, 1u);
  EXPECT_FALSE(archive_writer_holds(f.t.archive.writers, ArchiveWriter::BatchRetry));
}

// Virtual time that asks for a cancel during the n-th sleep, as cancel_feed_archive would.
// Virtual time that does something at the start of its `act_on`-th pause.
class ActingClock final : public Clock {
 public:
  // Wraps the manual clock, so recorded sleeps still land in the test's clock.
  ActingClock(ManualClock& inner, int act_on, std::function<void()> action)
      : inner_(inner), act_on_(act_on), action_(std::move(action)) {}
  std::chrono::system_clock::time_point now() const override { return inner_.now(); }
  bool sleep_for(Millis duration, const StopCheck& stop) override {
    // The action runs before the wrapped sleep begins, so that sleep call already sees its effect.
    if (++calls_ == act_on_) action_();
    return inner_.sleep_for(duration, stop);
  }
  // Does nothing; tests here never need to wake sleepers.
  void wake_all() override {}

 private:
  ManualClock& inner_;
  int act_on_;
  std::function<void()> action_;
  int calls_ = 0;
};

TEST(SkipBatch, ACancelDuringThePauseEndsTheBatch) {
  FeedFixture f;
  f.skip_at(0, 100);
  f.skip_at(10, 200);
  f.skip_at(20, 300);
  // The batch must clear this before starting, otherwise no record would be retried.
  f.t.archive.batch_retry_cancel_requested.store(true);  // a stale request from before the batch
  // With 200 ms slices, the third sleep call is the third slice of the pause after the first
  // record.
  ActingClock clock(f.t.clock, 3, [&] { cancel_feed_archive(f.t.archive); });
  // Same parts as the test app, but with the acting clock in place of its own.
  App app{f.t.shell, f.t.tasks, clock, f.t.archive, *f.t.login, f.t.recycle, f.t.store};

  EXPECT_EQ(answer_text(retry_all(app, 2000)), R"({"total":3,"recovered":1,"failed":0,"recoveredRecords":10})");

  EXPECT_EQ(f.feed.offsets(), std::vector<std::int64_t>{0});
  // Two whole slices; the third sees the cancel at once.
  EXPECT_EQ(f.t.clock.sleeps(), (std::vector<Millis>{200ms, 200ms}));
  // The batch clears the cancel request when it ends as well.
  EXPECT_FALSE(f.t.archive.batch_retry_cancel_requested.load());
  EXPECT_FALSE(archive_writer_holds(f.t.archive.writers, ArchiveWriter::BatchRetry));
  EXPECT_EQ(progress_of(f.t).batch_retry, std::nullopt);
}

TEST(SkipBatch, ASignInAsAnotherAccountDuringThePauseEndsTheBatch) {
  FeedFixture f;
  f.skip_at(0, 100);
  const std::int64_t second = f.skip_at(10, 200);
  // The first sleep call falls in the pause after the first record, so the change of account comes
  // between records.
  ActingClock clock(f.t.clock, 1, [&] { sign_in_as(f.t, "20002"); });
  App app{f.t.shell, f.t.tasks, clock, f.t.archive, *f.t.login, f.t.recycle, f.t.store};

  EXPECT_EQ(answer_text(retry_all(app, 2000)), R"({"total":2,"recovered":1,"failed":0,"recoveredRecords":10})");

  EXPECT_EQ(f.feed.offsets(), std::vector<std::int64_t>{0});
  // The second record is never tried under the other account.
  EXPECT_EQ(stored_retry(f.t, second).retry_count, 0);
  EXPECT_EQ(count_rows(f.t, "SELECT COUNT(*) FROM archive_feeds WHERE owner_uin='10001'"), 10);
  // Nothing was stored for the newly signed-in account.
  EXPECT_EQ(count_rows(f.t, "SELECT COUNT(*) FROM archive_feeds WHERE owner_uin<>'10001'"), 0);
  EXPECT_EQ(count_rows(f.t, "SELECT requested_pages FROM archive_rate_limits WHERE owner_uin='10001'"), 1);
}

TEST(SkipBatch, AFullRequestWindowStopsTheBatchWithoutCountingTheRecord) {
  FeedFixture f;
  const std::int64_t first = f.skip_at(0, 100);
  const std::int64_t second = f.skip_at(10, 200);
  const std::int64_t third = f.skip_at(20, 300);
  // 299 of 300 pages used: the first retry takes the last page and the second is refused.
  exec_sql(f.t, "INSERT INTO archive_rate_limits(owner_uin,window_started_at,requested_pages) VALUES ('10001'," +
                    std::to_string(now_secs(f.t)) + ",299)");

  // The refused record counts neither as recovered nor as failed.
  EXPECT_EQ(answer_text(retry_all(f.t.app, 2000)), R"({"total":3,"recovered":1,"failed":0,"recoveredRecords":10})");

  EXPECT_EQ(f.feed.offsets(), std::vector<std::int64_t>{0});
  EXPECT_TRUE(stored_retry(f.t, first).resolved_at.has_value());
  EXPECT_EQ(stored_retry(f.t, second).retry_count, 0);
  EXPECT_EQ(stored_retry(f.t, third).retry_count, 0);
  // Only the pause after the first record; none after the refusal.
  const Millis slept = total_of(f.t.clock.sleeps());
  EXPECT_GE(slept, 2000ms);
  EXPECT_LE(slept, 2500ms);
  EXPECT_FALSE(archive_writer_holds(f.t.archive.writers, ArchiveWriter::BatchRetry));
  EXPECT_EQ(progress_of(f.t).batch_retry, std::nullopt);
}

TEST(SkipBatch, ASecondBatchIsRefusedWhileOneHoldsTheClaim) {
  FeedFixture f;
  f.skip_at(0, 100);
  // A claim made outside any batch; the batch must find it taken.
  const auto holder = claim_archive_writer(f.t.archive.writers, ArchiveWriter::BatchRetry);
  ASSERT_TRUE(holder);

  EXPECT_EQ(answer_text(retry_all(f.t.app)), "ERROR 已有批量重试在进行中");
  // The refusal did not release a claim it never held.
  EXPECT_TRUE(archive_writer_holds(f.t.archive.writers, ArchiveWriter::BatchRetry));  // still the holder's

  // The claim is tried before the run check, and a refused claim leaves the holder's claim alone.
  with_progress(f.t.archive, [](ArchiveProgress& p) { p.status = ArchiveStatus::Running; });
  EXPECT_EQ(answer_text(retry_all(f.t.app)), "ERROR 已有批量重试在进行中");
  EXPECT_TRUE(archive_writer_holds(f.t.archive.writers, ArchiveWriter::BatchRetry));
  EXPECT_TRUE(f.feed.requests().empty());
}

// Each ending must release the claim and must not reach any pause.
TEST(SkipBatch, TheClaimIsReleasedAfterEveryEnding) {
  struct Case {
    const char* what;
    // Prepares the application and answers the batch's expected answer.
    std::function<std::string(TestApp&)> arrange;
  };
  const std::vector<Case> cases =
      {
          {"nothing to retry",
           [](TestApp&) { return std::string(R"({"total":0,"recovered":0,"failed":0,"recoveredRecords":0})"); }},
          {"archive run active",
           [](TestApp& t) {
    with_progress(t.archive, [](ArchiveProgress& p) { p.status = ArchiveStatus::Running; });
    // An active archive run refuses the batch with this answer.
    return std::string("ERROR 归档任务运行时不能删除数据，请先取消任务");
           }},
          {"database cannot be opened",
           [](TestApp& t) {
    // A directory at the database path makes opening fail; the expected answer is that open error.
    std::filesystem::create_directories(t.root / "data" / kArchiveDatabaseFile);
    auto db = t.app.store.open();
    EXPECT_FALSE(db.ok());
    return "ERROR " + (db.ok() ? std::string() : db.error());
           }},
                          {"ids cannot be read",
                           [](TestApp& t) {
    // A replacement table without resolved_at makes the batch's id query fail.
    exec_sql(t, "DROP TABLE archive_skips; CREATE TABLE archive_skips(id INTEGER PRIMARY KEY, owner_uin TEXT)");
    return std::string("ERROR 读取异常跳过列表失败：no such column: resolved_at");
                           }},
      };
  // A fresh app per case, so a case's claim or files cannot affect the next one.
  for (const auto& c : cases) {
    TestApp t;
    sign_in_as(t);
    const std::string expected = c.arrange(t);
    EXPECT_EQ(answer_text(retry_all(t.app)), expected) << c.what;
    EXPECT_FALSE(archive_writer_holds(t.archive.writers, ArchiveWriter::BatchRetry)) << c.what;
    // No ending here reaches a pause, so no sleep is recorded.
    EXPECT_TRUE(t.clock.sleeps().empty()) << c.what;
  }
}

}  // namespace
}  // namespace tessaloom
