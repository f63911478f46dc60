#include "lib/slot_queue.h"

#include <utility>

namespace tessaloom {

struct SlotLease::Held {
  explicit Held(SlotQueue& queue) : queue(queue) {}
  ~Held();
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  SlotQueue& queue;
};

SlotQueue::SlotQueue(std::size_t slots) : free_(slots) {}

SlotLease SlotQueue::new_lease() {
  SlotLease lease;
  lease.held_ = std::make_shared<SlotLease::Held>(*this);
  return lease;
}

void SlotQueue::when_free(Start start, Executor run) {
  {
    std::lock_guard lock(mutex_);
    if (free_ == 0) {
      waiters_.push_back({std::move(start), std::move(run)});
      return;
    }
    --free_;
  }
  start(new_lease());
}

void SlotQueue::release() {
  Waiter next;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      ++free_;
      return;
    }
    // The slot passes straight to the first waiter.
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  next.run([start = std::move(next.start), lease = new_lease()]() mutable { start(std::move(lease)); });
}

SlotLease::Held::~Held() { queue.release(); }

std::size_t SlotQueue::free_slots() const {
  std::lock_guard lock(mutex_);
  return free_;
}

std::size_t SlotQueue::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

}  // namespace tessaloom
