/*
 * A pool that grows as needed: spawn queues each task under the mutex and starts a thread when
 * idle workers are fewer than queued tasks. Workers run tasks unlocked and log any exception. The
 * destructor sets stopping_ and joins every worker.
 */
#include "app/task_runner.h"

#include <cstdio>

namespace tessaloom {

TaskRunner::~TaskRunner() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  // A worker returns only once the queue is empty, so queued tasks still run before the join ends.
  for (auto& worker : workers_) worker.join();
}

void TaskRunner::spawn(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  // Every queued task needs a free worker of its own; start one when there is none.
  if (idle_ < queue_.size()) workers_.emplace_back([this] { work(); });
  else ready_.notify_one();
}

std::size_t TaskRunner::worker_count() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

void TaskRunner::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    // idle_ counts workers waiting on ready_, which spawn compares with the queue length.
    ++idle_;
    ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping, nothing left to run
    auto task = std::move(queue_.front());
    queue_.pop_front();
    // The lock is released so other spawns and workers proceed while this task runs.
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tessaloom: task ended abnormally: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "tessaloom: task ended abnormally\n");
    }
    lock.lock();
  }
}

std::string blocking_job_failure_text(std::exception_ptr error) {
  try {
    // The exception is rethrown only to read its message.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return std::string("后台任务异常终止：") + e.what();
  } catch (...) {
    return "后台任务异常终止";
  }
}

}  // namespace tessaloom
