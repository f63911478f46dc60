// The archive's account guard: the credentials checked against an archive's owner are the ones
// its request goes out with, even while sign-ins as another account race with it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "app/archive_commands.h"
#include "archive/database.h"
#include "archive/skip_commands.h"
#include "archive/skip_probe.h"
#include "archive/skip_records.h"
#include "support/fake_feed.h"
#include "support/test_app.h"

namespace tessaloom {
namespace {

using namespace std::chrono_literals;
using testing::FakeFeed;
using testing::FakeQzoneServer;
using testing::FeedFault;
using testing::sign_in_as;
using testing::TestApp;

const std::string kOwner = "10001";
const std::string kOther = "20002";
// Calls that passed the guard, for each test; refused calls cost little and do not count.
constexpr int kFetches = 60;
constexpr int kRetries = 40;

// Signs the application in as the owner and as another account, by turns, until stopped. Each
// account stays for a random short while (the owner longer), so that calls pass the guard often
// and a switch falls between any two nearby reads of the session now and then.
class SwitchingAccounts {
 public:
  explicit SwitchingAccounts(TestApp& t)
      : thread_([this, &t] {
          std::mt19937 random(7);
          for (bool owner = true; !stop_.load(); owner = !owner) {
            sign_in_as(t, owner ? kOwner : kOther);
            switches_.fetch_add(1);
            const unsigned spins = random() % (owner ? 4000 : 1000);
            std::atomic<unsigned> spun{0};
            while (spun.fetch_add(1, std::memory_order_relaxed) < spins) {
            }
          }
          sign_in_as(t, kOwner);
        }) {}
  ~SwitchingAccounts() { stop(); }
  void stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  long switches() const { return switches_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> switches_{0};
  std::thread thread_;
};

// Calls `attempt` until it has passed the guard `wanted` times (or time runs out); a refusal
// lets the switching thread run.
template <class Attempt>
int passes_of(int wanted, Attempt attempt) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  int passed = 0;
  while (passed < wanted && std::chrono::steady_clock::now() < deadline) {
    if (attempt()) ++passed;
    else std::this_thread::yield();
  }
  return passed;
}

// Every feed request the server saw carried the owner's cookies.
void expect_only_owner_requests(FakeQzoneServer& server) {
  std::size_t seen = 0;
  for (const auto& request : server.requests()) {
    if (request.path != "/get_feeds") continue;
    ++seen;
    EXPECT_NE(request.header("Cookie").find("uin=o" + kOwner), std::string::npos) << request.header("Cookie");
    EXPECT_EQ(request.header("Cookie").find(kOther), std::string::npos) << request.header("Cookie");
  }
  EXPECT_GT(seen, 0u) << "some requests passed the guard";
}

TEST(AccountGuard, ArchiveFetchSendsTheCredentialsItChecked) {
  FakeQzoneServer server;
  FakeFeed feed(server, {.items = 5, .page_size = 5});
  TestApp t(server.endpoints());
  sign_in_as(t, kOwner);
  SwitchingAccounts switching(t);
  const int fetched = passes_of(kFetches, [&] {
    auto page = fetch_owner_feed_page(t.app.login, t.app.clock, kOwner, "1", std::nullopt, 1);
    if (!page && page.error() != kOwnerChangedText) ADD_FAILURE() << page.error();
    return page.ok();
  });
  switching.stop();
  EXPECT_EQ(fetched, kFetches);
  EXPECT_GT(switching.switches(), kFetches);
  expect_only_owner_requests(server);
}

TEST(AccountGuard, SkipRetrySendsTheCredentialsItChecked) {
  FakeQzoneServer server;
  FakeFeed feed(server, {.items = 30, .page_size = 10});
  // A final error answer: the record stays unresolved and is tried again on the next call.
  feed.fail_at_offset(10, FeedFault::api_error(-3000, "用户未登录"), testing::kAlways);
  TestApp t(server.endpoints());
  sign_in_as(t, kOwner);
  const std::string cursor = feed.cursor_at(10);
  auto recorded = upsert_skip_record(
      t.app.store, t.app.clock, kOwner,
      SkipRecord{cursor, "resume", 2, 10, 1'749'990'000, 5, "获取空间动态失败：HTTP 502 Bad Gateway"});
  ASSERT_TRUE(recorded) << recorded.error();
  std::int64_t id = 0;
  {
    auto db = t.app.store.open();
    ASSERT_TRUE(db) << db.error();
    id = (*db)->execAndGet("SELECT id FROM archive_skips").getInt64();
  }
  SwitchingAccounts switching(t);
  const int retried = passes_of(kRetries, [&] {
    t.clock.advance(601s);  // a fresh rate-limit window each time
    auto result = retry_one_skip(archive_run_states(t.app), kOwner, id);
    if (!result && result.error() != kRetryOwnerChangedText) ADD_FAILURE() << result.error();
    return result.ok();
  });
  switching.stop();
  EXPECT_EQ(retried, kRetries);
  expect_only_owner_requests(server);
}

}  // namespace
}  // namespace tessaloom
