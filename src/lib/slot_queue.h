#pragma once
// A fixed number of slots, handed out in arrival order. Whoever waits for a slot holds no thread:
// its start is kept and run through an executor as soon as a slot frees. A slot is held while a
// copy of its lease lives.

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "lib/executor.h"

namespace tessaloom {

class SlotQueue;

// One held slot; the slot frees when the last copy is dropped.
class SlotLease {
 public:
  SlotLease() = default;

 private:
  friend class SlotQueue;
  struct Held;
  std::shared_ptr<Held> held_;
};

class SlotQueue {
 public:
  explicit SlotQueue(std::size_t slots);
  SlotQueue(const SlotQueue&) = delete;
  SlotQueue& operator=(const SlotQueue&) = delete;

  using Start = std::function<void(SlotLease lease)>;
  using Refused = std::function<void(std::exception_ptr why)>;

  // Calls `start` with a held slot: at once, on this thread, when a slot is free; otherwise later,
  // through `run`, when an earlier holder lets its slot go. Should `run` refuse the start then
  // (throw), the waiter is dropped, its slot passes on to the next waiter (or frees), and
  // `refused` is told what `run` threw: on the thread that let the slot go, as it lets it go, so
  // it must only answer the waiter's caller, not wait. Letting a slot go never throws.
  void when_free(Start start, Executor run, Refused refused);

  std::size_t free_slots() const;
  std::size_t waiting() const;

 private:
  friend struct SlotLease::Held;
  struct Waiter {
    Start start;
    Executor run;
    Refused refused;
  };
  SlotLease new_lease();
  void release() noexcept;

  mutable std::mutex mutex_;
  std::size_t free_;
  std::deque<Waiter> waiters_;
};

}  // namespace tessaloom
