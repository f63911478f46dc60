/*
 * SystemClock waits on a condition variable in slices of at most 100 ms and calls the stop check
 * between them, while ManualClock moves virtual time by the whole duration at once and records it.
 */
#include "lib/clock.h"

#include <algorithm>

namespace tessaloom {

std::chrono::system_clock::time_point SystemClock::now() const { return std::chrono::system_clock::now(); }

bool SystemClock::sleep_for(Millis duration, const StopCheck& stop) {
  constexpr Millis kCheckEvery{100};
  // The deadline uses the steady clock, so setting the wall clock neither lengthens nor cuts a
  // wait.
  const auto deadline = std::chrono::steady_clock::now() + duration;
  std::unique_lock lock(mutex_);
  while (true) {
    if (stop) {
      // The stop check runs without the mutex, so a check that calls wake_all does not deadlock.
      lock.unlock();
      const bool stopped = stop();
      lock.lock();
      if (stopped) return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return true;
    const auto slice = std::min<std::chrono::steady_clock::duration>(deadline - now, kCheckEvery);
    // Only a wake_all after this snapshot ends the slice early; a spurious wakeup keeps waiting.
    const unsigned long seen = generation_;
    wake_.wait_for(lock, slice, [&] { return generation_ != seen; });
  }
}

void SystemClock::wake_all() {
  {
    std::lock_guard lock(mutex_);
    ++generation_;
  }
  wake_.notify_all();
}

SystemClock& system_clock() {
  static SystemClock clock;
  return clock;
}

ManualClock::ManualClock(std::chrono::system_clock::time_point start) : now_(start) {}

std::chrono::system_clock::time_point ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

bool ManualClock::sleep_for(Millis duration, const StopCheck& stop) {
  // Checked once: a stopped ManualClock sleep neither advances time nor records a duration.
  if (stop && stop()) return false;
  std::lock_guard lock(mutex_);
  now_ += duration;
  sleeps_.push_back(duration);
  return true;
}

void ManualClock::advance(Millis duration) {
  std::lock_guard lock(mutex_);
  now_ += duration;
}

std::vector<Millis> ManualClock::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

}  // namespace tessaloom
