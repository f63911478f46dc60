#pragma once
// Waiting for a condition that nothing announces, such as a file another thread is writing or
// the state of a queue.

#include <functional>

namespace tessaloom::testing {

// Whether `done` holds within ten seconds; it is looked at every twenty milliseconds.
bool eventually(const std::function<bool()>& done);

}  // namespace tessaloom::testing
