#pragma once
// How many processors the work of one call can spread over.

#include <cstddef>

namespace tessaloom {

// The processors this process may run on (those it is pinned to, when it is), at least one.
std::size_t usable_processors();

}  // namespace tessaloom
