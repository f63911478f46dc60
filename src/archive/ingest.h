#pragma once
// Turning feed items into rows: one archive_feeds row per event, and the dynamic it concerns
// upserted into archive_dynamics. Runs inside the caller's transaction.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "archive/connection_pool.h"
#include "lib/clock.h"
#include "lib/result.h"

namespace tessaloom {

Status store_original_dynamic(ArchiveConnection& db, const std::string& owner, const nlohmann::json& item,
                              const Clock& clock);
// The number of archive_feeds rows written.
Result<std::uint64_t> store_feed_items(ArchiveConnection& db, const std::string& owner, const nlohmann::json& items,
                                       const Clock& clock);

// The event's identity within one owner's archive.
std::string feed_key(const nlohmann::json& item);
std::uint64_t fnv1a_64(std::string_view bytes);

}  // namespace tessaloom
