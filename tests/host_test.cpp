#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/fake_feed.h"
#include "support/host_process.h"
#include "support/host_session.h"
#include "support/test_app.h"

namespace tessaloom {
namespace {

using testing::HostProcess;

httplib::Result post(httplib::Client& client, const std::string& command, const std::string& body = "{}") {
  return client.Post(("/invoke/" + command).c_str(), body, "application/json");
}

TEST(Host, AnswersCommandsAndServesThePages) {
  HostProcess host;
  ASSERT_EQ(host.first_line(), "listening on http://127.0.0.1:" + std::to_string(host.port()));
  ASSERT_GT(host.port(), 0);
  httplib::Client client("127.0.0.1", host.port());

  auto progress = post(client, "get_archive_progress");
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->status, 200);
  EXPECT_EQ(
      progress->body,
      R"({"status":"idle","pages":0,"fetched":0,"saved":0,"skipped":0,"message":"尚未开始归档","retryAt":null,"batchRetry":null})");

  auto cancel = post(client, "cancel_feed_archive", "");
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->status, 200);
  EXPECT_EQ(cancel->body, "null");

  auto wrong_case = post(client, "Get_Archive_Progress");
  ASSERT_TRUE(wrong_case);
  EXPECT_EQ(wrong_case->status, 404);

  auto missing = post(client, "start_feed_archive");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 400);
  EXPECT_EQ(nlohmann::json::parse(missing->body), "命令 start_feed_archive 缺少参数 intervalMs");

  auto bad_json = post(client, "start_feed_archive", "{");
  ASSERT_TRUE(bad_json);
  EXPECT_EQ(bad_json->status, 400);

  auto index = client.Get("/index.html");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  EXPECT_NE(index->body.find("<html"), std::string::npos);
  EXPECT_EQ(index->get_header_value("Content-Type"), "text/html; charset=utf-8");
  auto fallback = client.Get("/recycle-bin");
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->status, 200);
  EXPECT_EQ(fallback->body, index->body);

  // A page of another origin cannot call commands.
  httplib::Headers foreign = {{"Origin", "http://evil.localhost:1"}};
  auto refused = client.Post("/invoke/get_archive_progress", foreign, "{}", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);

  auto exited = post(client, "exit_app");
  ASSERT_TRUE(exited);
  EXPECT_EQ(exited->body, "null");
  EXPECT_EQ(host.wait_exit(10000), 0);
}

// The host's tasks have run and their states are taken down; under AddressSanitizer the leak
// check runs at the end and a leak changes the code.
TEST(Host, EndsOnSigtermWithTheApplicationTakenDown) {
  HostProcess host;
  httplib::Client client("127.0.0.1", host.port());
  for (const char* command :
       {"get_archive_progress", "get_login_status", "get_archive_overview", "list_archive_skips"}) {
    auto answer = post(client, command);
    ASSERT_TRUE(answer) << command;
  }
  EXPECT_EQ(host.stop(), 0);
}

// The two ways the host is asked to end; each answers its exit code once it has ended within
// the bound.
std::optional<int> end_by_sigterm(testing::HostAgainstFake& host, int bound_ms) {
  return host.process().stop(bound_ms);
}

std::optional<int> end_by_exit_command(testing::HostAgainstFake& host, int bound_ms) {
  EXPECT_TRUE(host.commands().call("exit_app").ok);
  return host.process().wait_exit(bound_ms);
}

// The archive progress once the run has stored a page or has ended, polled as the page does. The
// connection is closed on return: a kept-alive one would hold the host's end up for a while.
nlohmann::json progress_after_first_page(testing::HostAgainstFake& host) {
  testing::HostCommands page = host.commands();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (true) {
    nlohmann::json progress = page.call("get_archive_progress").body;
    if (!progress.is_object()) return progress;
    const std::string status = progress.value("status", "");
    const bool waiting = status == "idle" || (status == "running" && progress.value("pages", 0) == 0);
    if (!waiting || std::chrono::steady_clock::now() > deadline) return progress;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Asked to end while an archive run pauses between its pages, the host stops the run and ends
// at once, however the end is asked for. The run alone would last hours: 200 pages at the
// longest interval, more than 30 s each.
TEST(Host, EndsDuringAnArchiveRunPausedBetweenItsPages) {
  constexpr int kEndBoundMs = 30'000;
  struct Case {
    const char* name;
    std::optional<int> (*end)(testing::HostAgainstFake& host, int bound_ms);
  };
  for (const Case& c : {Case{"SIGTERM", end_by_sigterm}, Case{"exit_app", end_by_exit_command}}) {
    SCOPED_TRACE(c.name);
    testing::FakeQzoneServer server;
    testing::FakeFeed feed(server, {.items = 2'000, .page_size = 10, .author_uin = "12345"});
    testing::HostAgainstFake host(server);
    ASSERT_EQ(host.sign_in_by_qr(server, "12345")["status"], "success");

    testing::CommandReply run;
    std::thread running([&run, page = host.commands()]() mutable {
      run = page.call("start_feed_archive", {{"intervalMs", 3'600'000}});
    });
    const nlohmann::json progress = progress_after_first_page(host);
    EXPECT_EQ(progress,
              nlohmann::json::parse(R"({"status":"running","pages":1,"fetched":10,"saved":10,"skipped":0,)"
                                    R"("message":"已归档 1 页，共 10 条记录","retryAt":null,"batchRetry":null})"));

    const std::optional<int> code = c.end(host, kEndBoundMs);
    EXPECT_EQ(code, 0) << "the host did not end within " << kEndBoundMs / 1000 << " s";
    if (!code) host.process().kill_now();  // the run would hold it for hours
    running.join();
    EXPECT_TRUE(run.ok) << ::testing::PrintToString(run);
    EXPECT_EQ(run.body.is_object() ? run.body.value("status", "") : "", "cancelled") << run.body;
    EXPECT_EQ(feed.requests().size(), 1u) << "a page was fetched after the end was asked for";
  }
}

TEST(Host, RejectsAnUnknownEndpointKey) {
  auto dir = testing::make_temp_dir("tessaloom-endpoints");
  std::ofstream(dir / "endpoints.json") << R"({"qzoneH5":"http://h5.localhost:1","nope":"x"})";
  HostProcess host({"--endpoints", (dir / "endpoints.json").string()});
  EXPECT_EQ(host.first_line(), "");
  EXPECT_EQ(host.wait_exit(10000), 2);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tessaloom
