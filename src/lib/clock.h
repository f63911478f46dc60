#pragma once
// The wall clock and interruptible waits. Code that waits takes a Clock so that tests can run
// pauses and time windows in virtual time.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace tessaloom {

using Millis = std::chrono::milliseconds;
// Returns true when the wait should end early.
using StopCheck = std::function<bool()>;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
  // Waits for the duration, ending early once `stop` answers true. Answers true when the whole
  // duration passed, false when stopped. `stop` is checked before waiting, after wake_all()
  // and at least every 100 ms.
  virtual bool sleep_for(Millis duration, const StopCheck& stop = {}) = 0;
  // Makes every current waiter check its stop condition now.
  virtual void wake_all() = 0;
};

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override;
  bool sleep_for(Millis duration, const StopCheck& stop = {}) override;
  void wake_all() override;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  unsigned long generation_ = 0;
};

// The process's real clock.
SystemClock& system_clock();

// Virtual time for tests: sleeping advances the clock at once and records the duration.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::chrono::system_clock::time_point start);
  std::chrono::system_clock::time_point now() const override;
  bool sleep_for(Millis duration, const StopCheck& stop = {}) override;
  void wake_all() override {}
  void advance(Millis duration);
  std::vector<Millis> sleeps() const;

 private:
  mutable std::mutex mutex_;
  std::chrono::system_clock::time_point now_;
  std::vector<Millis> sleeps_;
};

}  // namespace tessaloom
