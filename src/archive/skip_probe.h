#pragma once
// The archive run's two steps for a feed position that fails on its own (a server error, an
// unreadable answer, an error answer of the feed interface): the known-skip step for a cursor
// already recorded as failing, and the failed-page step for a page that has just failed; and the
// probing that both use to find the nearest later position from which the feed reads again.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "archive/run_support.h"
#include "archive/store.h"
#include "lib/clock.h"
#include "lib/result.h"
#include "qlogin/login_state.h"
#include "qzone/feed.h"

namespace tessaloom {

// The text of a fetch whose session names another account than the run's owner.
inline constexpr std::string_view kOwnerChangedText = "登录账号已变更，请重新开始归档";

// What the run holds between a successful probe and the storing of the page it found.
struct PendingSkip {
  std::string cursor;         // the failing position
  std::string resume_cursor;  // the cursor that found the page
  std::int64_t cursor_offset = 0;
  std::int64_t base_time = 0;
  std::int64_t offset_advance = 0;
  std::string error;
};

struct ProbeResult {
  FeedPage page;
  std::string cursor;       // the resume cursor
  std::int64_t offset = 0;  // the offset advance
};

// A page found past a failing position, and the skip that must be recorded before it is stored.
struct SkippedPage {
  FeedPage page;
  PendingSkip skip;
};

// fetch_feed_page for the run's owner: reads the credentials once, refuses with
// kOwnerChangedText when they name another account (their own texts when there are none), and
// sends the request with those same credentials.
Result<FeedPage> fetch_owner_feed_page(QLoginState& login, Clock& clock, const std::string& owner,
                                       std::string_view refresh_type, const std::optional<std::string>& cursor,
                                       std::uint32_t attempts);

// Forward search from `start_offset` (clamped to 1..4096) over growing offsets, then halving
// between the last failed offset and the one found. One request per probe, each counted in the
// rate-limit window; a pause after each failed forward probe and after every narrowing probe.
// Errors: a non-skippable fetch text unchanged, "ARCHIVE_RATE_LIMIT:{t}", the store and cursor
// texts, or the give-up text after offset 4096.
Result<ProbeResult> probe_skipped_position(const ArchiveRunStates& run, const std::string& owner,
                                           std::string_view failing_cursor, std::int64_t start_offset,
                                           std::uint64_t interval_ms);

// Known-skip step. None when the cursor cannot be read or names no unresolved skip (fetch the
// page as usual); otherwise the page found by probing from the record's offset advance.
Result<std::optional<SkippedPage>> skip_known_position(const ArchiveRunStates& run, const std::string& owner,
                                                       const std::string& cursor, std::uint64_t interval_ms);

// Failed-page step for a page fetched with `cursor` that failed with `error`: records the
// position and probes past it from offset 1.
Result<SkippedPage> skip_failed_page(const ArchiveRunStates& run, const std::string& owner, const std::string& cursor,
                                     const std::string& error, std::uint64_t interval_ms);

// Rewrites the skip record with the resume cursor and offset advance, under the page number the
// found page will get.
Status record_pending_skip(const ArchiveStore& store, ArchiveState& archive, const Clock& clock,
                           const std::string& owner, const PendingSkip& skip);

}  // namespace tessaloom
