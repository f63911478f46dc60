#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "support/host_process.h"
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
