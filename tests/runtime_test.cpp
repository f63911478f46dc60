#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "lib/clock.h"
#include "lib/slot_queue.h"
#include "lib/task_runner.h"
#include "support/thread_supply.h"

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

TEST(TaskRunner, NeverRunsMoreWorkersThanItsCeilingAndQueuedTasksWait) {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0, most = 0, finished = 0;
  bool release = false;
  TaskRunner runner({.max_workers = 3, .idle_end = 10s});
  for (int i = 0; i < 10; ++i)
    runner.spawn([&] {
      std::unique_lock lock(mutex);
      most = std::max(most, ++running);
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
      --running;
      ++finished;
      changed.notify_all();
    });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return running == 3; }));
  }
  std::this_thread::sleep_for(50ms);  // a fourth worker, were there one, would start now
  EXPECT_EQ(runner.worker_count(), 3u);
  {
    std::unique_lock lock(mutex);
    EXPECT_EQ(most, 3);
    release = true;
    changed.notify_all();
    EXPECT_TRUE(changed.wait_for(lock, 5s, [&] { return finished == 10; }));
    EXPECT_EQ(most, 3);
  }
}

TEST(TaskRunner, IdleWorkersEndAndNewOnesStartWhenNeeded) {
  TaskRunner runner({.max_workers = 8, .idle_end = 50ms});
  auto count_down = [&](int tasks) {
    // Shared: a task may still be leaving wait() when this function has returned.
    auto all_started = std::make_shared<std::latch>(tasks);
    for (int i = 0; i < tasks; ++i)
      runner.spawn([all_started] {
        all_started->count_down();
        all_started->wait();  // every task holds its worker until all have one
      });
    all_started->wait();
  };
  auto shrinks_to_nothing = [&] {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (runner.worker_count() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    return runner.worker_count() == 0;
  };
  count_down(6);
  EXPECT_TRUE(shrinks_to_nothing());
  count_down(4);
  EXPECT_TRUE(shrinks_to_nothing());
}

TEST(TaskRunner, BlockingJobsFromEveryWorkerAtTheCeilingFinish) {
  TaskRunner runner({.max_workers = 2, .idle_end = 10s});
  std::latch both_running(2);
  std::promise<int> first, second;
  for (auto* answer : {&first, &second})
    runner.spawn([&, answer] {
      both_running.arrive_and_wait();  // the pool is full: no worker is left for the jobs
      answer->set_value(*runner.run_blocking<int>([] { return Result<int>(5); }));
    });
  auto a = first.get_future(), b = second.get_future();
  ASSERT_EQ(a.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(b.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(a.get() + b.get(), 10);
}

// Tasks that record that they ran and, told to, hold their worker until released.
struct TaskLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::set<int> ran;
  bool released = false;

  std::function<void()> task(int n, bool hold) {
    return [this, n, hold] {
      std::unique_lock lock(mutex);
      ran.insert(n);
      changed.notify_all();
      if (hold) changed.wait(lock, [&] { return released; });
    };
  }
  bool wait_ran(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, [&] { return ran.size() >= count; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  std::set<int> ran_now() {
    std::lock_guard lock(mutex);
    return ran;
  }
};

// Spawns the task; false when the pool refused it for want of a thread.
bool spawned(TaskRunner& runner, std::function<void()> task) {
  try {
    runner.spawn(std::move(task));
    return true;
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), testing::ThreadSupply::exhausted_error());
    return false;
  }
}

// A task that needs a worker of its own when no thread can be started is refused: the caller is
// told, no worker is left behind to count against the ceiling or to be joined at the end, and
// the task never runs.
TEST(TaskRunner, ATaskRefusedForWantOfAThreadLeavesNothingBehind) {
  testing::ThreadSupply threads;
  TaskLog log;
  std::optional<TaskRunner> runner(std::in_place, TaskRunnerLimits{.max_workers = 1, .idle_end = 1h},
                                   threads.starter());
  threads.run_out();
  EXPECT_FALSE(spawned(*runner, log.task(0, false)));
  EXPECT_EQ(runner->worker_count(), 0u);

  threads.restore();
  EXPECT_TRUE(spawned(*runner, log.task(1, false)));
  EXPECT_TRUE(log.wait_ran(1)) << "the pool's one worker did not start";
  runner.reset();  // waits for whatever is still queued
  EXPECT_EQ(log.ran_now(), std::set<int>{1});
}

// With idle workers about, a burst of tasks while no thread can be started: the ones the idle
// workers take run, every other one is refused and never runs, and only the real workers count.
TEST(TaskRunner, OnlyTheTasksNoIdleWorkerTakesAreRefused) {
  testing::ThreadSupply threads;
  TaskLog warm_up, burst;
  std::optional<TaskRunner> runner(std::in_place, TaskRunnerLimits{.max_workers = 4, .idle_end = 1h},
                                   threads.starter());
  for (int n = 0; n < 2; ++n) runner->spawn(warm_up.task(n, true));
  ASSERT_TRUE(warm_up.wait_ran(2));
  warm_up.release();  // two workers, idle once their tasks end

  threads.run_out();
  std::set<int> accepted;
  for (int n = 0; n < 6; ++n)
    if (spawned(*runner, burst.task(n, true))) accepted.insert(n);
  // Each worker holds at most one of the burst's tasks: at least four were refused.
  EXPECT_LE(accepted.size(), 2u);
  EXPECT_EQ(runner->worker_count(), 2u);
  burst.release();
  EXPECT_TRUE(burst.wait_ran(accepted.size()));
  runner.reset();
  EXPECT_EQ(burst.ran_now(), accepted);
}

// An executor that keeps what it is given, to be run by the test.
struct HeldTasks {
  std::deque<std::function<void()>> tasks;
  Executor executor() {
    return [this](std::function<void()> task) { tasks.push_back(std::move(task)); };
  }
  void run_next() {
    auto task = std::move(tasks.front());
    tasks.pop_front();
    task();
  }
};

// The waiter's side of a refusal, where no executor may refuse.
SlotQueue::Refused never_refused() {
  return [](const std::exception_ptr&) { ADD_FAILURE() << "a waiter was refused"; };
}

std::string error_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "?";
  }
}

TEST(SlotQueue, WaitersHoldNoThreadAndGetSlotsInArrivalOrder) {
  SlotQueue queue(1);
  HeldTasks later;
  std::vector<std::string> started;
  std::vector<SlotLease> held;
  auto start = [&](std::string name) {
    return [&, name](SlotLease lease) {
      started.push_back(name);
      held.push_back(std::move(lease));
    };
  };
  queue.when_free(start("first"), later.executor(), never_refused());
  EXPECT_EQ(started, std::vector<std::string>{"first"}) << "a free slot starts at once, on this thread";
  queue.when_free(start("second"), later.executor(), never_refused());
  queue.when_free(start("third"), later.executor(), never_refused());
  EXPECT_EQ(started.size(), 1u);
  EXPECT_EQ(queue.waiting(), 2u);
  EXPECT_TRUE(later.tasks.empty()) << "nothing runs for a waiter until a slot frees";

  held.clear();  // the first holder lets its slot go: it passes to the second
  ASSERT_EQ(later.tasks.size(), 1u);
  EXPECT_EQ(queue.free_slots(), 0u);
  later.run_next();
  EXPECT_EQ(started, (std::vector<std::string>{"first", "second"}));
  held.clear();
  ASSERT_EQ(later.tasks.size(), 1u);
  later.run_next();
  EXPECT_EQ(started, (std::vector<std::string>{"first", "second", "third"}));
  held.clear();
  EXPECT_EQ(queue.free_slots(), 1u);
  EXPECT_EQ(queue.waiting(), 0u);
}

// Letting a slot go while the next waiter's executor refuses it (throws): the waiter is told why
// and never started, and the slot goes on to the next waiter an executor takes, or frees.
TEST(SlotQueue, AWaiterItsExecutorRefusesIsToldAndTheSlotGoesOn) {
  struct Case {
    const char* name;
    std::vector<bool> refusing;  // per waiter, in arrival order: does its executor refuse it
    std::vector<std::string> started;
    std::vector<std::string> told;
    std::size_t free_after = 0;
  };
  const Executor refuse = [](const std::function<void()>&) { throw std::runtime_error("没有空闲线程"); };
  const Case cases[] = {
      {"the next waiter gets it", {true, false}, {"waiter 1"}, {"waiter 0: 没有空闲线程"}, 0},
      {"with no one else waiting it frees", {true}, {}, {"waiter 0: 没有空闲线程"}, 1},
      {"every refused waiter is passed over",
       {true, true, false},
       {"waiter 2"},
       {"waiter 0: 没有空闲线程", "waiter 1: 没有空闲线程"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlotQueue queue(1);
    HeldTasks later;
    std::optional<SlotLease> first;
    std::vector<SlotLease> held;
    std::vector<std::string> started, told;
    queue.when_free([&](SlotLease lease) { first = std::move(lease); }, later.executor(), never_refused());
    for (std::size_t i = 0; i < c.refusing.size(); ++i) {
      const std::string name = "waiter " + std::to_string(i);
      queue.when_free(
          [&, name](SlotLease lease) {
        started.push_back(name);
        held.push_back(std::move(lease));
          },
          c.refusing[i] ? refuse : later.executor(),
          [&, name](const std::exception_ptr& why) { told.push_back(name + ": " + error_text(why)); });
    }

    first.reset();  // the first holder lets its slot go
    EXPECT_EQ(told, c.told);
    EXPECT_EQ(queue.waiting(), 0u);
    EXPECT_EQ(queue.free_slots(), c.free_after);
    while (!later.tasks.empty()) later.run_next();
    EXPECT_EQ(started, c.started);
    held.clear();
    EXPECT_EQ(queue.free_slots(), 1u);
  }
}

// The download queue's case: the next waiter's start goes to a pool that cannot start a worker
// for it. The pool refuses it, the waiter is told, the slot frees and the start never runs.
TEST(SlotQueue, AWaiterThePoolCannotStartIsToldAndTheSlotFrees) {
  testing::ThreadSupply threads;
  std::optional<TaskRunner> runner(std::in_place, TaskRunnerLimits{}, threads.starter());
  SlotQueue queue(1);
  std::optional<SlotLease> first;
  std::atomic<bool> started{false};
  std::exception_ptr told;
  queue.when_free([&](SlotLease lease) { first = std::move(lease); }, runner->executor(), never_refused());
  queue.when_free([&](SlotLease) { started = true; }, runner->executor(),
                  [&](const std::exception_ptr& why) { told = why; });

  threads.run_out();
  first.reset();
  ASSERT_TRUE(told);
  EXPECT_EQ(error_text(told), std::system_error(testing::ThreadSupply::exhausted_error()).what());
  EXPECT_EQ(queue.free_slots(), 1u);
  EXPECT_EQ(runner->worker_count(), 0u);
  runner.reset();
  EXPECT_FALSE(started);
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
