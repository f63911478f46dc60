#pragma once
// The feed's paging cursor as far as the archive reads it (three nested form-encoded levels:
// outer -> att -> back_server_info with offset and basetime), and cursors that skip positions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace tessaloom {

struct FeedCursorPosition {
  std::int64_t offset = 0;
  std::int64_t basetime = 0;
  std::int64_t loadcount = 0;
};

// An optional sign and one or more ASCII digits, within the signed 64-bit range.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text);

Result<FeedCursorPosition> parse_feed_cursor(std::string_view cursor);
// The cursor `advance` feed positions further on, with its load count grown by one.
Result<std::string> cursor_with_skipped_offset(std::string_view cursor, std::int64_t advance);
// The offsets the probing tries: the start clamped to 1..4096, the powers of two above it, 4096.
std::vector<std::int64_t> skip_probe_offsets(std::int64_t start);

}  // namespace tessaloom
