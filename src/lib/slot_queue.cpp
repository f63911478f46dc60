#include "lib/slot_queue.h"

#include <utility>

namespace tessaloom {

struct SlotLease::Held {
  explicit Held(SlotQueue& queue) : queue(&queue) {}
  ~Held();
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  SlotQueue* queue;  // none once the slot has been passed on without it
};

namespace {

void tell_refused(const SlotQueue::Refused& refused, std::exception_ptr why) noexcept {
  if (!refused) return;
  try {
    refused(std::move(why));
  } catch (...) {
    // Nothing may leave the release of a slot.
  }
}

}  // namespace

SlotQueue::SlotQueue(std::size_t slots) : free_(slots) {}

SlotLease SlotQueue::new_lease() {
  SlotLease lease;
  lease.held_ = std::make_shared<SlotLease::Held>(*this);
  return lease;
}

void SlotQueue::when_free(Start start, Executor run, Refused refused) {
  {
    std::lock_guard lock(mutex_);
    if (free_ == 0) {
      waiters_.push_back({std::move(start), std::move(run), std::move(refused)});
      return;
    }
    --free_;
  }
  start(new_lease());
}

void SlotQueue::release() noexcept {
  while (true) {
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
    // A copy of the lease stays here while the executor answers, so that a start it refuses and
    // drops lets no slot go from inside the executor.
    SlotLease lease;
    try {
      lease = new_lease();
      next.run([start = std::move(next.start), lease]() mutable { start(std::move(lease)); });
      return;
    } catch (...) {
      tell_refused(next.refused, std::current_exception());
    }
    // Refused. Unless the executor still holds the start (the slot then frees when it lets it
    // go), the slot goes on to the next waiter here.
    if (lease.held_ && lease.held_.use_count() > 1) return;
    if (lease.held_) lease.held_->queue = nullptr;
  }
}

SlotLease::Held::~Held() {
  if (queue) queue->release();
}

std::size_t SlotQueue::free_slots() const {
  std::lock_guard lock(mutex_);
  return free_;
}

std::size_t SlotQueue::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

}  // namespace tessaloom
