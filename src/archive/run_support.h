#pragma once
// Rules shared by the archive run, the skip probing and the skip retries.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "archive/archive_state.h"
#include "archive/store.h"
#include "lib/clock.h"
#include "qlogin/login_state.h"

namespace tessaloom {

// What the archive run, the skip probing and the skip retries touch: the archive file, the
// archive task's shared state, the session the feed is read with, and the clock.
struct ArchiveRunStates {
  const ArchiveStore& store;
  ArchiveState& archive;
  QLoginState& login;
  Clock& clock;
};

inline constexpr std::uint64_t kMinIntervalMs = 2'000;
inline constexpr std::uint64_t kMaxIntervalMs = 30'000;

// The page interval clamped to 2,000..30,000 ms.
std::uint64_t clamp_interval_ms(std::uint64_t interval_ms);

// The pause after a page: the clamped interval plus a jitter, the nanosecond part of the wall
// clock modulo (a quarter of the interval + 1), in milliseconds.
Millis page_pause(std::uint64_t interval_ms, const Clock& clock);

// A feed error tied to the page itself (a server error, an unreadable answer, an error answer of
// the feed interface) rather than to the session or the network.
bool is_skippable_page_error(std::string_view error);

}  // namespace tessaloom
