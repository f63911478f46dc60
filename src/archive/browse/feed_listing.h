#pragma once
// The archive page's list and count: one category of the signed-in owner's archived dynamics,
// oldest first, a page at a time, each with its likes and merged comments.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/browse/records.h"
#include "archive/store.h"
#include "lib/result.h"

namespace tessaloom {

inline constexpr std::uint32_t kMaxFeedPageSize = 200;

// The page's dynamics: ?1 owner, ?2 category, ?3 limit, ?4 offset.
const std::string& archived_feed_page_query();

// The page of the category that starts after `offset` dynamics, ordered by publication time and
// then row id, `limit` clamped to 1..200. Runs on its own connection.
Result<std::vector<ArchivedDynamic>> query_archived_feed_page(const ArchiveStore& store, const std::string& owner,
                                                              const std::string& category, std::uint32_t limit,
                                                              std::uint32_t offset);
// The number of the owner's dynamics of the category.
Result<std::uint64_t> count_archived_category(const ArchiveStore& store, const std::string& owner,
                                              const std::string& category);

}  // namespace tessaloom
