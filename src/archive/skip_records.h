#pragma once
// The archive run's records of feed positions that failed and were skipped.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "archive/store.h"
#include "lib/clock.h"
#include "lib/result.h"

namespace tessaloom {

struct SkipRecord {
  std::string cursor;
  std::string resume_cursor;
  std::uint32_t page_number = 0;
  std::int64_t cursor_offset = 0;
  std::int64_t base_time = 0;
  std::int64_t offset_advance = 0;
  std::string error;
};

// Writes the record, or reopens the row of the same position (keeping its retry count).
Status upsert_skip_record(const ArchiveStore& store, const Clock& clock, const std::string& owner,
                          const SkipRecord& record);
// (offset_advance, error) of the unresolved record at that position, if any.
Result<std::optional<std::pair<std::int64_t, std::string>>> find_unresolved_skip(const ArchiveStore& store,
                                                                                 const std::string& owner,
                                                                                 std::int64_t cursor_offset,
                                                                                 std::int64_t base_time);
Result<std::uint32_t> count_unresolved_skips(const ArchiveStore& store, const std::string& owner);

}  // namespace tessaloom
