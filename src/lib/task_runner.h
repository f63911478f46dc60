#pragma once
// The async runtime: every asynchronous command runs as its own task on a pool of worker threads.
// The pool starts a worker when a task finds none free, up to a ceiling; beyond it a task waits in
// arrival order for a worker to finish. A worker that has had nothing to do for the idle time
// ends, so the pool shrinks back after a burst. Work that waits for something other than the
// network or the database (a download slot) waits without a worker: see SlotQueue.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "lib/executor.h"
#include "lib/result.h"

namespace tessaloom {

struct TaskRunnerLimits {
  std::size_t max_workers = 64;
  std::chrono::milliseconds idle_end = std::chrono::seconds(10);
};

// Starts a thread running `body`; throws (std::system_error) when no thread can be started.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;
std::thread start_thread(std::function<void()> body);

class TaskRunner {
 public:
  explicit TaskRunner(TaskRunnerLimits limits = {}, ThreadStarter start_worker = start_thread);
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;
  // Waits for the tasks that are running or queued.
  ~TaskRunner();

  // Queues the task. When it needs a worker of its own and none can be started, throws what the
  // thread starter threw, and the task is dropped: it never runs. It is destroyed before this
  // returns, outside the pool's lock.
  void spawn(std::function<void()> task);

  // Runs a blocking job on the pool and waits for it: the job's own result, or an error text
  // describing a job that ended abnormally. Called from one of the pool's own tasks, the job runs
  // right there: waiting for another worker could wait for ever when every worker does the same.
  template <class T>
  Result<T> run_blocking(std::function<Result<T>()> job);

  // spawn() as an Executor, for code that sees no runtime.
  Executor executor();

  // The workers alive now, busy or idle.
  std::size_t worker_count() const;

 private:
  using Workers = std::list<std::thread>;
  void work(Workers::iterator self);
  bool on_own_worker() const;

  const TaskRunnerLimits limits_;
  const ThreadStarter start_worker_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  Workers workers_;
  Workers ended_;  // workers that ended for idleness, joined by the next spawn or the destructor
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// The text of a blocking job that ended abnormally.
std::string blocking_job_failure_text(std::exception_ptr error);

template <class T>
Result<T> TaskRunner::run_blocking(std::function<Result<T>()> job) {
  auto run = [&job]() -> Result<T> {
    try {
      return job();
    } catch (...) {
      return fail(blocking_job_failure_text(std::current_exception()));
    }
  };
  if (on_own_worker()) return run();
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto future = promise->get_future();
  spawn([promise, &run] { promise->set_value(run()); });
  return future.get();
}

}  // namespace tessaloom
