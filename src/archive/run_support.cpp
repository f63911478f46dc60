/*
 * Holds the pacing and error rules shared by the archive run, the skip probing and the skip
 * retries.
 */
#include "archive/run_support.h"

#include <algorithm>

namespace tessaloom {

std::uint64_t clamp_interval_ms(std::uint64_t interval_ms) {
  return std::clamp(interval_ms, kMinIntervalMs, kMaxIntervalMs);
}

Millis page_pause(std::uint64_t interval_ms, const Clock& clock) {
  const std::uint64_t base = clamp_interval_ms(interval_ms);
  const auto since_epoch = clock.now().time_since_epoch();
  std::uint64_t nanos = 0;
  // A clock before the epoch gives no jitter.
  if (since_epoch.count() >= 0)
    nanos = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch % std::chrono::seconds(1)).count());
  // For example, an interval of 1,000 clamps to 2,000. The jitter is then the nanoseconds modulo
  // 501, so the pause is 2,000..2,500 ms.
  return Millis(static_cast<Millis::rep>(base + nanos % (base / 4 + 1)));
}

bool is_skippable_page_error(std::string_view error) {
  // The text "HTTP 5" may appear anywhere in the message; the other two must begin it.
  return error.find("HTTP 5") != std::string_view::npos || error.starts_with("解析空间动态失败：") ||
         error.starts_with("QQ 空间动态接口返回错误");
}

}  // namespace tessaloom
