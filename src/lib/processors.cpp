#include "lib/processors.h"

#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

namespace tessaloom {

std::size_t usable_processors() {
#ifdef __linux__
  // A process pinned to some processors (taskset, a container's CPU set) runs its threads on
  // those alone; more threads than that only take turns.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<std::size_t>(CPU_COUNT(&set));
#endif
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1;
}

}  // namespace tessaloom
