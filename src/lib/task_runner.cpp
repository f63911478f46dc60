#include "lib/task_runner.h"

#include <cstdio>

namespace tessaloom {
namespace {

thread_local const TaskRunner* current_runner = nullptr;

void join_all(std::list<std::thread>& threads) {
  for (auto& thread : threads) thread.join();
}

}  // namespace

std::thread start_thread(std::function<void()> body) { return std::thread(std::move(body)); }

TaskRunner::TaskRunner(TaskRunnerLimits limits, ThreadStarter start_worker)
    : limits_(limits), start_worker_(std::move(start_worker)) {}

TaskRunner::~TaskRunner() {
  Workers all;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    all.splice(all.end(), workers_);
    all.splice(all.end(), ended_);
  }
  ready_.notify_all();
  join_all(all);
}

void TaskRunner::spawn(std::function<void()> task) {
  Workers ended;
  std::exception_ptr refused;
  {
    std::lock_guard lock(mutex_);
    ended.swap(ended_);
    queue_.push_back(std::move(task));
    // Every queued task needs a free worker of its own; start one when there is none and the
    // ceiling allows. Past the ceiling the task waits for the next worker that finishes.
    if (idle_ < queue_.size() && workers_.size() < limits_.max_workers && !stopping_) {
      workers_.emplace_back();
      const auto self = std::prev(workers_.end());
      try {
        *self = start_worker_([this, self] { work(self); });
      } catch (...) {
        // The lock has been held since the task was queued, so no worker has taken it: it
        // goes with the worker that was to run it, and no idle worker is woken for it.
        workers_.erase(self);
        task = std::move(queue_.back());
        queue_.pop_back();
        refused = std::current_exception();
      }
    }
    if (!refused && idle_ > 0) ready_.notify_one();
  }
  // What the refused task holds goes outside the lock: letting it go may spawn again.
  task = nullptr;
  join_all(ended);
  if (refused) std::rethrow_exception(refused);
}

Executor TaskRunner::executor() {
  return [this](std::function<void()> task) { spawn(std::move(task)); };
}

std::size_t TaskRunner::worker_count() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

bool TaskRunner::on_own_worker() const { return current_runner == this; }

void TaskRunner::work(Workers::iterator self) {
  current_runner = this;
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    ready_.wait_for(lock, limits_.idle_end, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) {
      // Idle for the whole idle time, or stopping with nothing left to run. A stopping pool
      // joins its workers itself.
      if (!stopping_) ended_.splice(ended_.end(), workers_, self);
      return;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tessaloom: task ended abnormally: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "tessaloom: task ended abnormally\n");
    }
    task = nullptr;  // what the task holds is let go before the worker may end
    lock.lock();
  }
}

std::string blocking_job_failure_text(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    return std::string("后台任务异常终止：") + e.what();
  } catch (...) {
    return "后台任务异常终止";
  }
}

}  // namespace tessaloom
