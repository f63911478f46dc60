#pragma once
// The database steps of each feed page: storing a page with its resume position, storing a
// retried page, reading the resume position and counting requests in the rate-limit window.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "archive/store.h"
#include "lib/clock.h"
#include "lib/result.h"

namespace tessaloom {

struct ArchiveCheckpoint {
  std::string attach_info;
  std::uint32_t pages = 0;
  std::uint64_t fetched = 0;
  std::uint64_t saved = 0;
  std::int64_t updated_at = 0;
};

inline constexpr std::int64_t kRateLimitPages = 300;
inline constexpr std::int64_t kRateLimitWindowSecs = 600;

// Stores the page's items and moves the checkpoint to `next_cursor` (or removes it at the end
// of the feed) in one transaction. Answers the number of feed rows stored.
Result<std::uint64_t> store_feed_page(const ArchiveStore& store, const Clock& clock, const std::string& owner,
                                      const nlohmann::json& items, const std::optional<std::string>& next_cursor,
                                      bool restart_checkpoint);
Result<std::uint64_t> store_retried_page(const ArchiveStore& store, const Clock& clock, const std::string& owner,
                                         const nlohmann::json& items);
Result<std::optional<ArchiveCheckpoint>> load_archive_checkpoint(const ArchiveStore& store, const std::string& owner);

// Counts one feed request in the owner's window: none when allowed, else the Unix second at
// which the window ends.
Result<std::optional<std::int64_t>> check_archive_rate_limit(const ArchiveStore& store, const Clock& clock,
                                                             const std::string& owner);

}  // namespace tessaloom
