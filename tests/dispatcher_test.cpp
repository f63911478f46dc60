/*
 * Tests the command table and the dispatcher built on it. command_table lists each command's spec
 * with its kind and body, find_command looks a spec up by exact name, check_command_args validates
 * a command's JSON arguments before any body runs, and TestApp::call dispatches one command and
 * returns an optional answer, empty when no command matched. Sync commands must answer through the
 * resolver before command_dispatcher returns, on the calling thread, while argument errors on
 * async commands come back as failed answers that leave the archive progress untouched.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <thread>

#include "support/test_app.h"

namespace tessaloom {
namespace {

using nlohmann::json;
using testing::TestApp;

// Forty specs with forty distinct names means no name appears twice, since a repeated name would
// shrink the set below the table size; exactly three are Sync, and every other kind must carry a
// body or a later_body.
TEST(CommandTable, HasTheFortyCommandsOnce) {
  std::set<std::string_view> names;
  int sync = 0;
  for (const auto& spec : command_table()) {
    names.insert(spec.name);
    if (spec.kind == CommandKind::Sync) ++sync;
    else EXPECT_TRUE(spec.body != nullptr || spec.later_body != nullptr) << spec.name;
  }
  EXPECT_EQ(command_table().size(), 40u);
  EXPECT_EQ(names.size(), 40u);
  EXPECT_EQ(sync, 3);
  // The three Sync commands, checked by name so that moving any of them to another kind fails
  // here.
  for (auto name : {"exit_app", "get_archive_progress", "cancel_feed_archive"})
    EXPECT_EQ(find_command(name)->kind, CommandKind::Sync) << name;
}

// Lookup is exact: a change of case, a stray space at either end, one letter short, or an empty
// name all yield no answer rather than an error answer.
TEST(Dispatcher, NamesMatchExactly) {
  TestApp t;
  for (const char* name : {"Get_Archive_Progress", "get_archive_progress ", " get_archive_progress",
                           "get_archive_progres", "", "unknown_command"})
    EXPECT_FALSE(t.call(name).has_value()) << '"' << name << '"';
  EXPECT_TRUE(t.call("get_archive_progress").has_value());
}

TEST(Dispatcher, SyncCommandsAnswerAtOnce) {
  TestApp t;
  auto progress = t.call("get_archive_progress");
  ASSERT_TRUE(progress && progress->ok);
  // An untouched app reports the idle record, with zero counters and null retryAt and batchRetry.
  EXPECT_EQ(
      progress->body,
      R"({"status":"idle","pages":0,"fetched":0,"saved":0,"skipped":0,"message":"尚未开始归档","retryAt":null,"batchRetry":null})");

  // Cancel raises both cancel flags and answers the JSON null, but leaves the progress record as
  // it was, so a later read matches the first one.
  auto cancelled = t.call("cancel_feed_archive");
  ASSERT_TRUE(cancelled && cancelled->ok);
  EXPECT_EQ(cancelled->body, "null");
  EXPECT_TRUE(t.archive.cancel_requested.load());
  EXPECT_TRUE(t.archive.batch_retry_cancel_requested.load());
  EXPECT_EQ(t.call("get_archive_progress")->body, progress->body) << "cancel leaves the record alone";

  auto exited = t.call("exit_app");
  ASSERT_TRUE(exited && exited->ok);
  EXPECT_EQ(exited->body, "null");
  // exit_app answers null and sets the shell's exit code to 0.
  EXPECT_EQ(t.shell.exit_code(), 0);
}

// Each Sync spec is driven straight through command_dispatcher with an array as args to show the
// arguments are ignored; the resolver records the answer and the thread it ran on.
TEST(Dispatcher, SyncCommandsRunTheirTableBodiesOnTheDispatchingThread) {
  TestApp t;
  for (const auto& spec : command_table()) {
    if (spec.kind != CommandKind::Sync) continue;
    ASSERT_NE(spec.body, nullptr) << spec.name;
    std::optional<shell::CommandAnswer> answer;
    std::thread::id answered_on;
    // What the page sends as `args` is not looked at, an array included.
    const bool handled = command_dispatcher(
        t.app, {std::string(spec.name), json::array({1}), "main", shell::Resolver([&](shell::CommandAnswer a) {
                  answered_on = std::this_thread::get_id();
                  answer = std::move(a);
                })});
    EXPECT_TRUE(handled) << spec.name;
    // An empty answer here would mean the resolver was deferred or never called.
    ASSERT_TRUE(answer) << spec.name << " is answered before the dispatcher returns";
    EXPECT_TRUE(answer->ok) << spec.name << ": " << answer->body;
    EXPECT_EQ(answered_on, std::this_thread::get_id()) << spec.name;
  }
}

// A throw from inside with_progress counts as a broken progress lock; afterwards
// get_archive_progress answers with ok false and this error text instead of a record.
TEST(Dispatcher, BrokenProgressLockIsAnsweredAsAnError) {
  TestApp t;
  EXPECT_ANY_THROW(with_progress(t.archive, [](ArchiveProgress&) { throw std::runtime_error("x"); }));
  auto answer = t.call("get_archive_progress");
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->body, "归档状态锁已损坏");
}

// Absent and null both count as missing. Unsigned 64-bit rejects negatives, fractions and numeric
// strings but takes the maximum value; the unsigned 32-bit limit takes 4294967295 but not
// 4294967296; signed 32-bit year takes negatives but not 2147483648, and may be null or left out;
// signed 64-bit id takes the minimum but not 9223372036854775808; arrays are checked element by
// element, an empty one passes, and non-object args are refused.
TEST(Dispatcher, ArgumentsAreCheckedBeforeTheBodyRuns) {
  struct Case {
    const char* command;
    json args;
    const char* expected;  // error text, or nullptr when the arguments are accepted
  };
  const Case cases[] = {
      {"start_feed_archive", json::object(), "命令 start_feed_archive 缺少参数 intervalMs"},
      {"start_feed_archive", {{"intervalMs", nullptr}}, "命令 start_feed_archive 缺少参数 intervalMs"},
      {"start_feed_archive",
       {{"intervalMs", -1}},
       "命令 start_feed_archive 的参数 intervalMs 无效：需要无符号 64 位整数"},
      {"start_feed_archive",
       {{"intervalMs", 2.5}},
       "命令 start_feed_archive 的参数 intervalMs 无效：需要无符号 64 位整数"},
      {"start_feed_archive",
       {{"intervalMs", "3000"}},
       "命令 start_feed_archive 的参数 intervalMs 无效：需要无符号 64 位整数"},
      {"start_feed_archive", {{"intervalMs", 18446744073709551615ull}}, nullptr},
      {"list_archived_feeds",
       {{"limit", 4294967296ull}, {"offset", 0}, {"category", "self"}},
       "命令 list_archived_feeds 的参数 limit 无效：需要无符号 32 位整数"},
      // the first argument that cannot be taken is the one reported
      {"list_archived_feeds", {{"offset", "x"}}, "命令 list_archived_feeds 缺少参数 limit"},
      {"list_archived_feeds",
       {{"limit", 1}, {"offset", "x"}},
       "命令 list_archived_feeds 的参数 offset 无效：需要无符号 32 位整数"},
      {"list_archived_feeds", {{"limit", 4294967295u}, {"offset", 0}, {"category", "self"}}, nullptr},
      {"list_archived_media", {{"limit", 1}, {"offset", 0}}, nullptr},
      {"list_archived_media", {{"limit", 1}, {"offset", 0}, {"year", nullptr}}, nullptr},
      {"list_archived_media", {{"limit", 1}, {"offset", 0}, {"year", -2024}}, nullptr},
      {"list_archived_media",
       {{"limit", 1}, {"offset", 0}, {"year", 2147483648ll}},
       "命令 list_archived_media 的参数 year 无效：需要有符号 32 位整数"},
      {"retry_archive_skip", {{"id", -9223372036854775807ll - 1}}, nullptr},
      {"retry_archive_skip",
       {{"id", 9223372036854775808ull}},
       "命令 retry_archive_skip 的参数 id 无效：需要有符号 64 位整数"},
      {"recover_recycle_photos",
       {{"pwd2sig", "s"}, {"sourceAlbumId", "a"}, {"targetAlbumId", "b"}, {"photoIds", {"1", 2}}},
       "命令 recover_recycle_photos 的参数 photoIds 无效：需要字符串数组"},
      {"recover_recycle_photos",
       {{"pwd2sig", "s"}, {"sourceAlbumId", "a"}, {"targetAlbumId", "b"}, {"photoIds", json::array()}},
       nullptr},
      {"delete_archived_feeds", {{"ids", {1, -2}}}, nullptr},
      {"delete_archived_feeds",
       {{"ids", {1, 1.5}}},
       "命令 delete_archived_feeds 的参数 ids 无效：需要有符号 64 位整数数组"},
      {"delete_archived_feeds", {{"ids", nullptr}}, "命令 delete_archived_feeds 缺少参数 ids"},
      {"export_archived_html", {{"category", "self"}, {"ids", nullptr}}, nullptr},
      {"list_recycle_photos", {{"pwd2sig", "s"}}, nullptr},
      {"list_recycle_photos",
       {{"pwd2sig", "s"}, {"albumId", 5}},
       "命令 list_recycle_photos 的参数 albumId 无效：需要字符串"},
      {"fetch_more_feeds", json::array(), "命令 fetch_more_feeds 的参数必须是 JSON 对象"},
  };
  for (const auto& c : cases) {
    const CommandSpec* spec = find_command(c.command);
    ASSERT_NE(spec, nullptr) << c.command;
    auto checked = check_command_args(*spec, c.args);
    if (c.expected) {
      ASSERT_FALSE(checked.ok()) << c.command << ' ' << c.args;
      EXPECT_EQ(checked.error(), c.expected) << c.args;
    } else {
      EXPECT_TRUE(checked.ok()) << c.command << ' ' << c.args << ": " << checked.error();
    }
  }
}

// With no arguments at all, start_feed_archive answers the missing-intervalMs error, and the
// progress snapshot must still equal the idle record, so the check runs before any state changes.
TEST(Dispatcher, AsyncCommandAnswersArgumentErrorWithoutChangingState) {
  TestApp t;
  auto answer = t.call("start_feed_archive");
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->body, "命令 start_feed_archive 缺少参数 intervalMs");
  EXPECT_EQ(*archive_progress_snapshot(t.archive), idle_archive_progress());
}

}  // namespace
}  // namespace tessaloom
