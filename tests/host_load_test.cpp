// Load through tessaloom-host: while archive runs (the feed answering slowly, one page failing and
// being skipped) and batch retries follow one another, eight clients call the archive list, the
// overview, the progress record and the picture copies in a loop. Every answer must be the one
// the archive allows at that moment, and the progress record must be answered both while the run
// waits for a page and while it pauses.
//
// That no answer waits behind a run or a retry is shown by order, not by a time bound (a sanitizer
// build on a shared machine answers some calls in seconds): every page the feed is asked for is
// held until each of the four commands has been called and answered while it is held. A command
// that waited for the page would hold it to the end of the load. The latencies are printed.
//
// The load lasts TESSALOOM_LOAD_SECONDS seconds (60 by default); ctest labels it `load`.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_feed.h"
#include "support/fake_qq_login.h"
#include "support/fake_qzone_server.h"
#include "support/host_session.h"

namespace tessaloom {
namespace {

using nlohmann::json;
using testing::CommandReply;
using testing::FakeFeed;
using testing::FakeQzoneServer;
using testing::FeedFault;
using testing::HostAgainstFake;
using testing::HostCommands;
using testing::kAlways;
using Clock = std::chrono::steady_clock;

constexpr const char* kOwner = "12345";
constexpr std::int64_t kItems = 120;
constexpr std::int64_t kPageSize = 20;
constexpr std::int64_t kFailingOffset = 60;
constexpr auto kFeedDelay = std::chrono::milliseconds(400);
constexpr int kClients = 8;
constexpr const char* kClientCommands[] = {"get_archive_progress", "list_archived_feeds", "get_archive_overview",
                                           "load_archived_image"};

// The only refusals the clients may meet: the ones they provoke on purpose.
constexpr const char* kNoSuchPicture = "当前账号中不存在这条图片归档";
constexpr const char* kNoPictureAddress = "该图片没有保存可用的 QQ 地址";

std::chrono::seconds load_duration() {
  const char* text = std::getenv("TESSALOOM_LOAD_SECONDS");
  const int seconds = text ? std::atoi(text) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : 60);
}

// What the clients saw, gathered under one lock.
struct Observations {
  std::mutex mutex;
  std::map<std::string, std::vector<std::chrono::microseconds>> latencies;
  std::map<std::string, int> provoked;  // expected refusals met, by text
  std::vector<std::string> problems;
  int progress_while_fetching = 0;
  int progress_while_pausing = 0;
  std::vector<Clock::time_point> progress_answers;

  void problem(std::string text) {
    std::lock_guard lock(mutex);
    if (problems.size() < 20) problems.push_back(std::move(text));
  }
};

// Holds a page of the feed until every client command has been called and answered while it was
// held. A command that waited behind the page would hold it for ever; the hold gives up after
// kHoldLimit, far beyond the slowest answer of a sanitizer build on a busy machine, and names
// the commands that did not answer. A hold the end of the load cuts short judges nothing.
class PageHold {
 public:
  static constexpr auto kHoldLimit = std::chrono::seconds(40);

  // Called by the feed with the page's request: the commands that got no answer in the whole hold.
  std::set<std::string> hold(std::chrono::milliseconds at_least) {
    std::unique_lock lock(mutex_);
    const Clock::time_point start = Clock::now();
    held_since_ = start;
    answered_.clear();
    changed_.wait_until(lock, start + at_least, [&] { return clients_done_; });
    const bool all = changed_.wait_until(
        lock, start + kHoldLimit, [&] { return clients_done_ || answered_.size() == std::size(kClientCommands); });
    held_since_.reset();
    std::set<std::string> missing;
    if (all) return missing;
    for (const char* name : kClientCommands)
      if (!answered_.contains(name)) missing.insert(name);
    return missing;
  }

  // A client's call, started at `called`, was answered now.
  void answered(const std::string& name, Clock::time_point called) {
    std::lock_guard lock(mutex_);
    if (!held_since_ || called < *held_since_) return;
    if (answered_.insert(name).second) changed_.notify_all();
  }

  void clients_done() {
    std::lock_guard lock(mutex_);
    clients_done_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Clock::time_point> held_since_;
  std::set<std::string> answered_;
  bool clients_done_ = false;
};

std::string describe(const std::string& name, const json& args, const CommandReply& reply) {
  return name + " " + args.dump() + ": " + ::testing::PrintToString(reply);
}

class HostLoad : public ::testing::Test {
 protected:
  HostLoad() {
    feed.on_request([this](const testing::FakeFeedRequest& request) {
      fetching = true;
      const std::set<std::string> missing = page_hold.hold(kFeedDelay);
      fetching = false;
      if (!missing.empty())
        seen.problem("feed request " + std::to_string(request.number) + " held " +
                     std::to_string(PageHold::kHoldLimit.count()) + " s without an answer to " +
                     ::testing::PrintToString(missing));
    });
    host.sign_in_by_qr(server, kOwner);
  }

  // Archive runs, each followed by a batch retry of the page it skipped, until the time is up.
  void drive_runs(Clock::time_point deadline) {
    HostCommands driver = host.commands();
    while (Clock::now() < deadline) {
      feed.fail_at_offset(kFailingOffset, FeedFault::api_error(-4001, "没有权限查看该动态"), kAlways);
      const CommandReply run = driver.call("start_feed_archive", {{"intervalMs", 2000}});
      const std::string status = run.ok ? run.body.value("status", "") : "";
      if (status == "completed") ++runs_completed;
      else if (status != "cancelled" || Clock::now() < deadline) seen.problem(describe("start_feed_archive", {}, run));
      if (Clock::now() >= deadline) break;
      feed.clear_faults();
      const CommandReply batch = driver.call("retry_all_archive_skips", {{"intervalMs", 2000}});
      if (!batch.ok || batch.body.value("failed", -1) != 0 || batch.body.value("total", 0) < 1)
        seen.problem(describe("retry_all_archive_skips", {}, batch));
      else ++batches;
    }
  }

  void client(int number, Clock::time_point deadline) {
    HostCommands page = host.commands();
    std::mt19937 random(static_cast<unsigned>(number));
    std::vector<std::int64_t> ids;  // row ids the list has shown this client
    std::uint64_t last_dynamics = 0;
    const std::string media = testing::fake_origin(server, "pic");
    const auto copies = host.data_dir() / "images" / kOwner;
    for (int round = number; Clock::now() < deadline; ++round) {
      std::string name;
      json args = json::object();
      std::string expected_refusal;
      switch (round % 4) {
        case 0: name = "get_archive_progress"; break;
        case 1:
          name = "list_archived_feeds";
          args = {{"limit", 20}, {"offset", random() % (kItems + 10)}, {"category", "self"}};
          break;
        case 2: name = "get_archive_overview"; break;
        default:
          name = "load_archived_image";
          if (ids.empty() || random() % 8 == 0) {
            args = {{"id", -1}, {"pictureIndex", 0}};
            expected_refusal = kNoSuchPicture;
          } else {
            args = {{"id", ids[random() % ids.size()]}, {"pictureIndex", random() % 8 == 0 ? 1 : 0}};
            if (args["pictureIndex"] == 1) expected_refusal = kNoPictureAddress;
          }
      }
      const bool fetching_before = fetching;
      const auto called_at = Clock::now();
      const CommandReply reply = page.call(name, args);
      const auto answered_at = Clock::now();
      if (reply.answered) page_hold.answered(name, called_at);
      {
        std::lock_guard lock(seen.mutex);
        seen.latencies[name].push_back(reply.elapsed);
        if (!expected_refusal.empty() && reply.error() == expected_refusal) ++seen.provoked[expected_refusal];
      }
      if (!reply.answered || reply.ok == !expected_refusal.empty() || reply.error() != expected_refusal) {
        seen.problem(describe(name, args, reply));
        continue;
      }
      if (!reply.ok) continue;

      if (name == "get_archive_progress") {
        static const std::set<std::string> statuses = {"idle", "running", "completed", "cancelled", "limited", "error"};
        const std::string status = reply.body.value("status", "");
        if (!statuses.contains(status) || status == "limited" || status == "error")
          seen.problem(describe(name, args, reply));
        std::lock_guard lock(seen.mutex);
        seen.progress_answers.push_back(answered_at);
        if (status == "running")
          ++(fetching_before && fetching ? seen.progress_while_fetching : seen.progress_while_pausing);
      } else if (name == "list_archived_feeds") {
        for (const json& row : reply.body) {
          const std::string n = row.value("cellId", "").substr(4);
          if (row.value("content", "") != "第 " + n + " 条说说" ||
              row.value("pictureUrls", json()) != json::array({media + "/feed-pic/" + n + "-0.png"}) ||
              row.value("authorUin", "") != kOwner)
            seen.problem(describe(name, args, reply));
          if (ids.size() < 200) ids.push_back(row.value("id", std::int64_t{-1}));
        }
      } else if (name == "get_archive_overview") {
        // The archive only grows here, and each post carries one picture and no event. The totals
        // are counted one after another, each on what is committed by then, so the pictures,
        // counted after the dynamics, may include a page stored in between.
        const auto dynamics = reply.body.value("dynamics", std::uint64_t{0});
        const auto pictures = reply.body.value("pictures", std::uint64_t{0});
        if (dynamics < last_dynamics || pictures < dynamics || pictures > kItems ||
            reply.body.value("likes", json()) != 0 || reply.body.value("comments", json()) != 0)
          seen.problem(describe(name, args, reply));
        last_dynamics = dynamics;
      } else {
        const std::filesystem::path copy = reply.body.get<std::string>();
        if (copy != copies / (std::to_string(args["id"].get<std::int64_t>()) + "-0.png") ||
            std::filesystem::file_size(copy) != testing::kFakeQrPng.size())
          seen.problem(describe(name, args, reply));
      }
    }
  }

  // Declared first: the fake's threads may read them until the server has stopped.
  std::atomic<bool> fetching{false};
  PageHold page_hold;
  std::atomic<int> runs_completed{0};
  std::atomic<int> batches{0};
  Observations seen;
  FakeQzoneServer server;
  FakeFeed feed{server, {.items = kItems, .page_size = kPageSize, .author_uin = kOwner, .pictures_per_item = 1}};
  HostAgainstFake host{server};
};

std::chrono::microseconds percentile(std::vector<std::chrono::microseconds> values, double share) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

TEST_F(HostLoad, EightClientsKeepGettingAnswersDuringRunsAndRetries) {
  const auto duration = load_duration();
  const auto deadline = Clock::now() + duration;
  std::thread runs([&] { drive_runs(deadline); });
  std::vector<std::thread> clients;
  for (int k = 0; k < kClients; ++k) clients.emplace_back([this, k, deadline] { client(k, deadline); });
  for (auto& c : clients) c.join();
  // A page still held waits for the clients no longer.
  page_hold.clients_done();
  // Ends the run or batch under way; a run started in the last instant clears the flag, so ask
  // again until the driver is done.
  HostCommands stopper = host.commands();
  std::atomic<bool> driver_done{false};
  std::thread canceller([&] {
    while (!driver_done) {
      stopper.call("cancel_feed_archive");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  runs.join();
  driver_done = true;
  canceller.join();

  std::ostringstream report;
  report << "load for " << duration.count() << " s with " << kClients << " clients: " << runs_completed
         << " runs completed, " << batches << " batch retries\n";
  report << std::left << std::setw(24) << "command" << std::right << std::setw(8) << "calls" << std::setw(12)
         << "p50 ms" << std::setw(12) << "p99 ms" << std::setw(12) << "max ms" << '\n';
  for (const auto& [name, values] : seen.latencies) {
    auto ms = [](std::chrono::microseconds us) { return static_cast<double>(us.count()) / 1000.0; };
    RecordProperty(name + "_p99_ms", std::to_string(ms(percentile(values, 0.99))));
    RecordProperty(name + "_max_ms", std::to_string(ms(percentile(values, 1.0))));
    report << std::left << std::setw(24) << name << std::right << std::setw(8) << values.size() << std::fixed
           << std::setprecision(1) << std::setw(12) << ms(percentile(values, 0.5)) << std::setw(12)
           << ms(percentile(values, 0.99)) << std::setw(12) << ms(percentile(values, 1.0)) << '\n';
  }
  for (const auto& [text, count] : seen.provoked) report << "provoked \"" << text << "\": " << count << '\n';
  auto& answers = seen.progress_answers;
  std::sort(answers.begin(), answers.end());
  std::chrono::milliseconds widest_gap{0};
  for (std::size_t k = 1; k < answers.size(); ++k)
    widest_gap =
        std::max(widest_gap, std::chrono::duration_cast<std::chrono::milliseconds>(answers[k] - answers[k - 1]));
  report << "progress while running: " << seen.progress_while_fetching << " during a page fetch, "
         << seen.progress_while_pausing << " otherwise; widest gap between two answers " << widest_gap.count()
         << " ms\n";
  std::cout << report.str();

  EXPECT_EQ(seen.problems, std::vector<std::string>{});
  for (const char* name : kClientCommands) ASSERT_FALSE(seen.latencies[name].empty()) << name;
  EXPECT_GT(seen.progress_while_fetching, 0);
  EXPECT_GT(seen.progress_while_pausing, 0);
  EXPECT_GT(seen.provoked[kNoSuchPicture], 0);
  if (duration >= std::chrono::seconds(30)) {
    EXPECT_GE(runs_completed, 1);
    EXPECT_GE(batches, 1);
    EXPECT_GT(seen.provoked[kNoPictureAddress], 0);
  }
}

}  // namespace
}  // namespace tessaloom
