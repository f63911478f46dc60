#pragma once
// The async runtime: every asynchronous command runs as its own task. The pool grows whenever
// all its workers are busy, so one task's blocking network or database work never holds up
// another, and the caller that spawns never waits.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/result.h"

namespace tessaloom {

class TaskRunner {
 public:
  TaskRunner() = default;
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;
  // Waits for the tasks that are running or queued.
  ~TaskRunner();

  void spawn(std::function<void()> task);

  // Runs a blocking job on the pool and waits for it: the job's own result, or an error text
  // describing a job that ended abnormally.
  template <class T>
  Result<T> run_blocking(std::function<Result<T>()> job);

  std::size_t worker_count() const;

 private:
  void work();

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> workers_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// The text of a blocking job that ended abnormally.
std::string blocking_job_failure_text(std::exception_ptr error);

template <class T>
Result<T> TaskRunner::run_blocking(std::function<Result<T>()> job) {
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto future = promise->get_future();
  spawn([promise, job = std::move(job)] {
    try {
      promise->set_value(job());
    } catch (...) {
      promise->set_value(fail(blocking_job_failure_text(std::current_exception())));
    }
  });
  return future.get();
}

}  // namespace tessaloom
