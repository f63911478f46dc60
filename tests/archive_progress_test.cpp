/*
 * Checks the archive's progress record and its helpers directly on an ArchiveState, without an
 * app: compacting error text, reading the rate-limit retry time, the record's JSON, the setters
 * that write counts and messages, the error block written to standard error, and broken-lock
 * handling. Each setter's effect is read back through archive_progress_snapshot. An exception
 * thrown inside with_progress leaves the lock broken; after that, snapshots and
 * ensure_archive_idle fail while setters change nothing.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <new>
#include <string>

#include "archive/archive_state.h"
#include "archive/error_text.h"

namespace tessaloom {
namespace {

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(CompactErrorText, CollapsesWhiteSpaceAndCuts) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // Runs of Unicode white space become one space and the ends are trimmed. Text over 240
  // characters keeps 240 and gains an ellipsis. Example: repeat("ab ", 100) has 300 characters,
  // and the first 240 are 80 repetitions ending in a space, which is kept rather than trimmed.
  const Case cases[] = {
      {"  alpha\tbeta\n\ngamma   ", "alpha beta gamma"},
      {"前\u3000后", "前 后"},                // ideographic space counts
      {"a\u00a0b\u2028c\u0085d", "a b c d"},  // other White_Space characters
      {"a\u200bb", "a\u200bb"},               // zero-width space is not white space
      {"", ""},
      {" \t\r\n\u3000 ", ""},
      {repeat("字", 240), repeat("字", 240)},
      {repeat("字", 241), repeat("字", 240) + "…"},
      {repeat("ab ", 100), repeat("ab ", 80) + "…"},  // the cut keeps the 240th character, a space
  };
  for (const auto& c : cases) EXPECT_EQ(compact_error_text(c.input), c.expected) << c.input;
}

TEST(CompactErrorText, InvalidUtf8BecomesReplacementCharacter) {
  // An invalid byte is replaced by U+FFFD instead of being dropped or making the call fail.
  EXPECT_EQ(compact_error_text("bad \xff byte"), "bad \uFFFD byte");
}

TEST(RateLimitRetryAt, ReadsTheTimeAfterThePrefix) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> expected;
  };
  // Only prefixes at the very start are removed, so a doubled prefix still reads 5. The rest must
  // be a whole decimal that fits in 64 bits, with at most one sign and no spaces, so twenty nines
  // give nullopt.
  const Case cases[] = {
      {"ARCHIVE_RATE_LIMIT:1760000000", 1760000000},
      {"ARCHIVE_RATE_LIMIT:ARCHIVE_RATE_LIMIT:5", 5},
      {"ARCHIVE_RATE_LIMIT:-12", -12},
      {"ARCHIVE_RATE_LIMIT:+7", 7},
      {"x ARCHIVE_RATE_LIMIT:5", std::nullopt},
      {"ARCHIVE_RATE_LIMIT:", std::nullopt},
      {"ARCHIVE_RATE_LIMIT:12a", std::nullopt},
      {"ARCHIVE_RATE_LIMIT: 12", std::nullopt},
      {"ARCHIVE_RATE_LIMIT:+-1", std::nullopt},
      {"ARCHIVE_RATE_LIMIT:99999999999999999999", std::nullopt},
      {"42", 42},  // no prefix: the whole text is read
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rate_limit_retry_at(c.text), c.expected) << c.text;
}

TEST(ArchiveProgressJson, IdleRecordAndNullableFields) {
  // Empty optional fields are written as null.
  EXPECT_EQ(
      serialize_archive_progress(idle_archive_progress()),
      R"({"status":"idle","pages":0,"fetched":0,"saved":0,"skipped":0,"message":"尚未开始归档","retryAt":null,"batchRetry":null})");
  ArchiveProgress p = idle_archive_progress();
  p.status = ArchiveStatus::Limited;
  p.retry_at = 1700000000;
  // BatchRetryProgress fields in the order current, total, recovered, failed and recovered
  // records; the largest unsigned 64-bit value is written exactly.
  p.batch_retry = BatchRetryProgress{1, 3, 0, 1, 18446744073709551615ull};
  EXPECT_EQ(
      serialize_archive_progress(p),
      R"({"status":"limited","pages":0,"fetched":0,"saved":0,"skipped":0,"message":"尚未开始归档","retryAt":1700000000,"batchRetry":{"current":1,"total":3,"recovered":0,"failed":1,"recoveredRecords":18446744073709551615}})");
}

// Records a test failure and returns a default record when the lock is broken.
ArchiveProgress snapshot(ArchiveState& state) {
  auto s = archive_progress_snapshot(state);
  EXPECT_TRUE(s.ok());
  return s.ok() ? *s : ArchiveProgress{};
}

TEST(ArchiveProgressSetters, WriteTheirFieldsAndMessages) {
  ArchiveState state;
  with_progress(state, [](ArchiveProgress& p) {
    p.status = ArchiveStatus::Running;
    p.pages = 4;
    p.fetched = 40;
  });
  // The page is added to the pages and fetched counts already set: 4 pages and 40 fetched become 5
  // and 50, and saved becomes 9.
  record_page_archived(state, 10, 9, 0, false);
  auto p = snapshot(state);
  EXPECT_EQ(p.pages, 5u);
  EXPECT_EQ(p.fetched, 50u);
  EXPECT_EQ(p.saved, 9u);
  EXPECT_EQ(p.message, "已归档 5 页，共 50 条记录");

  // With the last argument true the message reports one skipped position, and skipped takes the
  // value 3.
  record_page_archived(state, 1, 1, 3, true);
  EXPECT_EQ(snapshot(state).message, "已跳过 1 个异常位置并继续归档；当前 6 页，共 51 条记录");
  EXPECT_EQ(snapshot(state).skipped, 3u);

  // skipped becomes 4 and the message names page 7.
  mark_page_skipped(state, 4, 7);
  EXPECT_EQ(snapshot(state).skipped, 4u);
  EXPECT_EQ(snapshot(state).message, "第 7 页发生异常，已加入待重试列表，正在寻找后续可恢复位置…");

  // The message carries the error text and shows attempt 2 of 3.
  mark_first_page_retry(state, "HTTP 502 Bad Gateway", 2);
  EXPECT_EQ(snapshot(state).message, "第一页请求失败（HTTP 502 Bad Gateway），2/3 次重试中…");

  mark_checkpoint_expired(state);
  EXPECT_EQ(snapshot(state).message, "上次分页位置已超过 10 分钟，正在从第一页重新校验；已保存记录会自动去重。");

  // Resuming sets pages, fetched and saved directly to 12, 130 and 120.
  mark_resumed_from_checkpoint(state, 12, 130, 120);
  p = snapshot(state);
  EXPECT_EQ(std::tie(p.pages, p.fetched, p.saved), std::make_tuple(12u, std::uint64_t{130}, std::uint64_t{120}));
  EXPECT_EQ(p.message, "已恢复上次进度：12 页，正在继续归档…");

  mark_skip_probe_started(state, 20);
  EXPECT_EQ(snapshot(state).message, "已记录异常位置，正在尝试从偏移 +20 恢复归档…");
  mark_skip_probe_narrowing(state, 5);
  EXPECT_EQ(snapshot(state).message, "已找到可恢复位置，正在缩小跳过范围（偏移 +5）…");

  // The completion message mentions skipped positions only when their count is not zero.
  set_skipped_count(state, 2);
  mark_archive_completed(state);
  p = snapshot(state);
  EXPECT_EQ(p.status, ArchiveStatus::Completed);
  EXPECT_EQ(p.message, "归档完成，共保存 120 条记录；另有 2 个异常位置已跳过，可在下方单独重试");
  set_skipped_count(state, 0);
  mark_archive_completed(state);
  EXPECT_EQ(snapshot(state).message, "归档完成，共保存 120 条记录");
}

TEST(ArchiveProgressSetters, EndStatesAndRetryAt) {
  ArchiveState state;
  // The retry time comes from the text after the prefix. A text without one still sets Limited but
  // leaves retry_at empty.
  mark_archive_rate_limited(state, "ARCHIVE_RATE_LIMIT:1800000000");
  auto p = snapshot(state);
  EXPECT_EQ(p.status, ArchiveStatus::Limited);
  EXPECT_EQ(p.retry_at, 1800000000);
  EXPECT_EQ(
      p.message,
      "为防止接口请求过于频繁，每 10 分钟最多归档 300 页。达到限制后已安全暂停，倒计时结束即可从当前进度继续归档。");

  mark_archive_rate_limited(state, "later");
  EXPECT_EQ(snapshot(state).status, ArchiveStatus::Limited);
  EXPECT_FALSE(snapshot(state).retry_at.has_value());

  mark_archive_rate_limited(state, "ARCHIVE_RATE_LIMIT:9");
  // Cancelling clears the retry_at that the preceding limit set.
  mark_archive_cancelled(state);
  p = snapshot(state);
  EXPECT_EQ(p.status, ArchiveStatus::Cancelled);
  EXPECT_EQ(p.message, "归档已取消");
  EXPECT_FALSE(p.retry_at.has_value());

  // A current of 0 is stored as 1; the other values pass through.
  set_batch_retry_progress(state, 0, 3, 0, 0, 0);
  EXPECT_EQ(snapshot(state).batch_retry, (BatchRetryProgress{1, 3, 0, 0, 0}));
  clear_batch_retry_progress(state);
  EXPECT_FALSE(snapshot(state).batch_retry.has_value());
}

TEST(ArchiveProgressSetters, FailedRunCompactsTheMessage) {
  ArchiveState state;
  ::testing::internal::CaptureStderr();
  // The error is compacted on its own and the prefix added afterwards: "网络 错误 " is 6 characters
  // and 234 x's bring it to the 240 kept. Standard error still receives the full text.
  mark_archive_failed(state, "  网络\n\n错误  " + repeat("x", 300), "10001");
  const std::string written = ::testing::internal::GetCapturedStderr();
  const auto p = snapshot(state);
  EXPECT_EQ(p.status, ArchiveStatus::Error);
  EXPECT_EQ(p.message, "归档失败：网络 错误 " + repeat("x", 234) + "…");
  EXPECT_NE(written.find(repeat("x", 300)), std::string::npos) << "the block keeps the whole text";
  EXPECT_NE(written.find("\"ownerUin\": \"10001\""), std::string::npos);
}

TEST(TaskErrorBlock, ExactBytes) {
  // Keys come out sorted and indented by two spaces, with quotes and newlines in the error
  // escaped. Marker lines and blank lines frame the block.
  const std::string block = task_error_block({"读取失败：\"引号\"\n第二行", "123456", 3, 30, 28});
  EXPECT_EQ(block,
            "\n================ TESSALOOM TASK ERROR ================\n"
            "{\n"
            "  \"error\": \"读取失败：\\\"引号\\\"\\n第二行\",\n"
            "  \"event\": \"tessaloom_task_error\",\n"
            "  \"fetched\": 30,\n"
            "  \"ownerUin\": \"123456\",\n"
            "  \"page\": 3,\n"
            "  \"saved\": 28\n"
            "}\n"
            "================ END TESSALOOM TASK ERROR ================\n"
            "\n");
}

TEST(TaskErrorBlock, WrittenToStderrInOneWrite) {
  // A pipe in place of standard error: the whole block must arrive as one chunk.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Standard error is saved, pointed at the pipe's write end for the call, and restored before
  // reading.
  const int saved = dup(STDERR_FILENO);
  dup2(fds[1], STDERR_FILENO);
  const std::string block = task_error_block({"e", "1", 0, 0, 0});
  write_stderr_at_once(block);
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(fds[1]);
  std::string got(block.size() + 16, '\0');
  // One read larger than the block must return the whole block.
  const ssize_t n = read(fds[0], got.data(), got.size());
  close(fds[0]);
  ASSERT_GT(n, 0);
  got.resize(static_cast<std::size_t>(n));
  EXPECT_EQ(got, block);
}

TEST(ArchiveProgressLock, BrokenLockIsReportedAndTolerated) {
  ArchiveState state;
  // The setter's exception passes through with_progress and leaves the progress lock broken.
  EXPECT_THROW(with_progress(state, [](ArchiveProgress&) { throw std::bad_alloc(); }), std::bad_alloc);

  auto s = archive_progress_snapshot(state);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "归档状态锁已损坏");
  auto idle = ensure_archive_idle(state);
  ASSERT_FALSE(idle.ok());
  EXPECT_EQ(idle.error(), "归档状态锁已损坏");

  // Setters change nothing and write nothing; the cancel flags still work.
  ::testing::internal::CaptureStderr();
  mark_archive_failed(state, "boom", "1");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  record_page_archived(state, 1, 1, 0, false);
  // Neither setter changed the record, which is still idle.
  EXPECT_EQ(state.progress, idle_archive_progress());
  // The cancel flags are atomics read outside the lock, so cancelling still works.
  cancel_feed_archive(state);
  EXPECT_TRUE(state.cancel_requested.load());
  EXPECT_TRUE(state.batch_retry_cancel_requested.load());
}

TEST(EnsureArchiveIdle, OnlyRunningRefuses) {
  ArchiveState state;
  // Every status except Running lets a deletion proceed.
  for (auto status : {ArchiveStatus::Idle, ArchiveStatus::Limited, ArchiveStatus::Error, ArchiveStatus::Cancelled,
                      ArchiveStatus::Completed}) {
    with_progress(state, [&](ArchiveProgress& p) { p.status = status; });
    EXPECT_TRUE(ensure_archive_idle(state).ok()) << archive_status_word(status);
  }
  with_progress(state, [](ArchiveProgress& p) { p.status = ArchiveStatus::Running; });
  auto refused = ensure_archive_idle(state);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "归档任务运行时不能删除数据，请先取消任务");
}

}  // namespace
}  // namespace tessaloom
