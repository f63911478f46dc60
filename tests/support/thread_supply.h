#pragma once
// A thread starter for a TaskRunner that tests can make run out of threads: once told to, it
// fails as std::thread does when the system has none left.

#include <atomic>
#include <memory>
#include <system_error>

#include "lib/task_runner.h"

namespace tessaloom::testing {

class ThreadSupply {
 public:
  // Starts threads until run_out(); then throws std::system_error (resource unavailable).
  // Copies of the supply and of its starters share one supply.
  ThreadStarter starter() const;
  void run_out() { exhausted_->store(true); }
  void restore() { exhausted_->store(false); }
  // The error the starter throws once the threads have run out.
  static std::error_code exhausted_error();

 private:
  std::shared_ptr<std::atomic<bool>> exhausted_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace tessaloom::testing
