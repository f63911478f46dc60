#pragma once
// The page's commands on skipped feed positions: listing and tidying the records, retrying one
// record, and the batch retry of every unresolved record with its progress and cancel.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/run_support.h"
#include "archive/store.h"
#include "archive/writer_claim.h"
#include "lib/clock.h"
#include "lib/result.h"

namespace tessaloom {

// One row of archive_skips as the page sees it.
struct ArchiveSkip {
  std::int64_t id = 0;
  std::uint32_t page_number = 0;
  std::int64_t cursor_offset = 0;
  std::int64_t offset_advance = 0;
  std::int64_t base_time = 0;
  std::string error;
  std::int64_t skipped_at = 0;
  std::uint32_t retry_count = 0;
  std::optional<std::int64_t> last_retry_at;
  std::optional<std::int64_t> resolved_at;
  std::uint64_t recovered_records = 0;
  bool operator==(const ArchiveSkip&) const = default;
};

struct SkipRetryResult {
  bool success = false;
  std::string message;
  std::uint64_t recovered_records = 0;
  bool operator==(const SkipRetryResult&) const = default;
};

struct BatchRetryResult {
  std::uint32_t total = 0;
  std::uint32_t recovered = 0;
  std::uint32_t failed = 0;
  std::uint64_t recovered_records = 0;
  bool operator==(const BatchRetryResult&) const = default;
};

// JSON forms, keys in declared order.
nlohmann::ordered_json archive_skip_json(const ArchiveSkip& skip);
nlohmann::ordered_json skip_retry_result_json(const SkipRetryResult& result);
nlohmann::ordered_json batch_retry_result_json(const BatchRetryResult& result);

inline constexpr std::string_view kRateLimitRefusalLead = "请求频率保护中";
// A retry refused because the session is no longer the records' owner.
inline constexpr std::string_view kRetryOwnerChangedText = "登录账号已变更，请使用原账号登录后重试";
// The longest single wait of the batch pause, so that a cancel is seen quickly.
inline constexpr Millis kBatchPauseSlice{200};

// The owner's records: unresolved first, each group newest first.
Result<std::vector<ArchiveSkip>> list_archive_skips(const ArchiveStore& store, const std::string& owner);
// Deletes the owner's resolved records; answers how many.
Result<std::uint64_t> clear_resolved_archive_skips(const ArchiveStore& store, const std::string& owner);

// Fetches the record's page again at its own cursor and stores it, marking the record resolved,
// or records the new failure. Errors are texts; a failed fetch is a result with success false.
Result<SkipRetryResult> retry_one_skip(const ArchiveRunStates& run, const std::string& owner, std::int64_t id);

// Retries one record of the signed-in owner under a single retry's writer claim.
Result<SkipRetryResult> retry_archive_skip(const ArchiveRunStates& run, std::int64_t id);

// Retries every unresolved record of the signed-in owner, oldest first, pausing after each, under
// the batch retry's writer claim.
Result<BatchRetryResult> retry_all_archive_skips(const ArchiveRunStates& run, std::uint64_t interval_ms);

}  // namespace tessaloom
