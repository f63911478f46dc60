#pragma once
// The archive run: the signed-in account's feed, page by page, into the archive database, from
// the first page or from a recent checkpoint, with the progress record kept up to date for the
// page's polling.

#include <cstdint>
#include <string_view>

#include "archive/archive_state.h"
#include "archive/run_support.h"
#include "lib/result.h"

namespace tessaloom {

inline constexpr std::string_view kDuplicateCursorText = "检测到重复分页游标，已停止以避免死循环";
inline constexpr std::int64_t kCheckpointFreshSecs = 600;

// Runs the whole archive and answers the final progress record. Rejected with the text of a
// refusal (another writer's claim, a broken progress lock, a run already active) or of a failure before
// the page loop (no usable session, an unreadable skip count or checkpoint; the record then
// ends `error`).
Result<ArchiveProgress> start_feed_archive(const ArchiveRunStates& run, std::uint64_t interval_ms);

}  // namespace tessaloom
