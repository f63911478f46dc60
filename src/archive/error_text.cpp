/*
 * Reads the wall clock as Unix seconds, builds and parses the rate-limit failure text, in which
 * the retry second follows kRateLimitPrefix, and formats the task-error block as pretty JSON
 * between two banner lines.
 */
#include "archive/error_text.h"

#include <charconv>
#include <chrono>

#include <nlohmann/json.hpp>

#include "lib/clock.h"

namespace tessaloom {
namespace {

std::int64_t to_unix_secs(std::chrono::system_clock::time_point now) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // Instants before 1970 clamp to 0, so no caller sees a negative second.
  return secs < 0 ? 0 : secs;
}

}  // namespace

std::int64_t unix_now_secs() { return to_unix_secs(std::chrono::system_clock::now()); }

std::int64_t unix_now_secs(const Clock& clock) { return to_unix_secs(clock.now()); }

Failure rate_limit_failure(std::int64_t retry_at) {
  return fail(std::string(kRateLimitPrefix) + std::to_string(retry_at), FailureKind::RateLimited);
}

std::optional<std::int64_t> parse_rate_limit_retry_at(std::string_view text) {
  while (text.starts_with(kRateLimitPrefix)) text.remove_prefix(kRateLimitPrefix.size());
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // A bare sign or an empty rest is no number, and only digits may follow the sign, so "+12"
  // passes while " 12" and "12s" do not.
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // from_chars takes "-" but not "+": read the magnitude's sign ourselves.
  std::string_view number = text.front() == '+' ? text.substr(1) : text;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // Values past the 64-bit bounds make from_chars report out of range, which answers none.
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

std::string task_error_block(const TaskErrorFacts& facts) {
  nlohmann::json object = {
      {"error", facts.error},     {"event", "tessaloom_task_error"},
      {"fetched", facts.fetched}, {"ownerUin", facts.owner_uin},
      {"page", facts.page},       {"saved", facts.saved},
  };
  std::string pretty;
  try {
    // The replace handler turns invalid UTF-8 in any field into U+FFFD instead of throwing.
    pretty = object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    // If dumping still throws, the block carries the exception's text in place of the JSON.
    pretty = e.what();
  }
  std::string block = "\n================ TESSALOOM TASK ERROR ================\n";
  block += pretty;
  block += "\n================ END TESSALOOM TASK ERROR ================\n\n";
  return block;
}

}  // namespace tessaloom
