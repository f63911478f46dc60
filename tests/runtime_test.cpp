#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "lib/clock.h"
#include "app/task_runner.h"

namespace tessaloom {
namespace {

using namespace std::chrono_literals;

TEST(TaskRunner, ABlockedTaskDoesNotHoldUpOthers) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> blocked_started{0};
  TaskRunner runner;  // ends first: its tasks finish while what they use is still there
  for (int i = 0; i < 16; ++i)
    runner.spawn([&, released] {
      ++blocked_started;
      released.wait();  // stands for a long poll or an archive run
    });
  std::promise<int> quick;
  runner.spawn([&] { quick.set_value(42); });
  auto answer = quick.get_future();
  EXPECT_EQ(answer.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(answer.get(), 42);
  release.set_value();
}

TEST(TaskRunner, BlockingJobGivesItsResultOrAFailureText) {
  TaskRunner runner;
  std::promise<Result<int>> outcome;
  runner.spawn([&] { outcome.set_value(runner.run_blocking<int>([] { return Result<int>(7); })); });
  auto result = outcome.get_future().get();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, 7);

  auto thrown = runner.run_blocking<int>([]() -> Result<int> { throw std::runtime_error("磁盘已满"); });
  ASSERT_FALSE(thrown.ok());
  EXPECT_EQ(thrown.error(), "后台任务异常终止：磁盘已满");

  auto failed = runner.run_blocking<int>([] { return Result<int>(fail("自己的错误")); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "自己的错误");
}

TEST(TaskRunner, AThrowingTaskLeavesTheRunnerUsable) {
  TaskRunner runner;
  runner.spawn([] { throw std::runtime_error("boom"); });
  std::promise<void> done;
  runner.spawn([&] { done.set_value(); });
  EXPECT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
}

TEST(SystemClock, SleepEndsEarlyWhenStopped) {
  SystemClock clock;
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    cancel = true;
    clock.wake_all();
  });
  const auto start = std::chrono::steady_clock::now();
  const bool completed = clock.sleep_for(30s, [&] { return cancel.load(); });
  canceller.join();
  EXPECT_FALSE(completed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(clock.sleep_for(1ms));
}

TEST(ManualClock, SleepingAdvancesVirtualTime) {
  ManualClock clock(std::chrono::system_clock::time_point(1000s));
  EXPECT_TRUE(clock.sleep_for(3000ms));
  EXPECT_FALSE(clock.sleep_for(6000ms, [] { return true; }));
  EXPECT_EQ(clock.now(), std::chrono::system_clock::time_point(1003s));
  EXPECT_EQ(clock.sleeps(), std::vector<Millis>{3000ms});
}

}  // namespace
}  // namespace tessaloom
