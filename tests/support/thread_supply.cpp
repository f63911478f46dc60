/*
 * Gives a TaskRunner a starter whose lambda shares the supply's flag, so run_out and restore also
 * apply to starters handed out earlier.
 */
#include "support/thread_supply.h"

#include <functional>
#include <thread>
#include <utility>

namespace tessaloom::testing {

ThreadStarter ThreadSupply::starter() const {
  return [exhausted = exhausted_](std::function<void()> body) {
    if (exhausted->load()) throw std::system_error(exhausted_error());
    return std::thread(std::move(body));
  };
}

std::error_code ThreadSupply::exhausted_error() {
  return std::make_error_code(std::errc::resource_unavailable_try_again);
}

}  // namespace tessaloom::testing
