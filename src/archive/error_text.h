#pragma once
// Small routines shared by the archive task: the wall clock in Unix
// seconds and the task-error block on standard error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/compact_text.h"
#include "lib/result.h"
#include "lib/stderr.h"

namespace tessaloom {

class Clock;

// Whole seconds since 1970-01-01 UTC; 0 before that.
std::int64_t unix_now_secs();
std::int64_t unix_now_secs(const Clock& clock);

inline constexpr std::string_view kRateLimitPrefix = "ARCHIVE_RATE_LIMIT:";

// The failure of a page refused for a full request window: the prefix and the Unix second at
// which the window ends, of kind RateLimited.
Failure rate_limit_failure(std::int64_t retry_at);

// The retry time carried by a rate-limit error text: every leading repetition of the prefix
// removed, the rest read whole as a signed 64-bit decimal integer.
std::optional<std::int64_t> parse_rate_limit_retry_at(std::string_view error_text);

struct TaskErrorFacts {
  std::string error;
  std::string owner_uin;
  std::uint32_t page = 0;
  std::uint64_t fetched = 0;
  std::uint64_t saved = 0;
};

// The exact bytes of the task-error block.
std::string task_error_block(const TaskErrorFacts& facts);

}  // namespace tessaloom
