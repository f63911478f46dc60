/*
 * Polls until the condition holds or ten seconds pass, then checks once more, so a condition that
 * comes true right at the deadline still counts.
 */
#include "support/eventually.h"

#include <chrono>
#include <thread>

namespace tessaloom::testing {

bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return done();
}

}  // namespace tessaloom::testing
