#pragma once
// One archived dynamic of the signed-in owner by its row id, with its likes and merged comments.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "archive/browse/records.h"
#include "archive/store.h"
#include "lib/result.h"

namespace tessaloom {

inline constexpr std::string_view kDynamicMissingText = "原始动态不存在或已删除";

// One dynamic: ?1 owner, ?2 row id.
const std::string& archived_feed_query();

// Another owner's row answers as if it did not exist.
Result<ArchivedDynamic> get_archived_feed(const ArchiveStore& store, const std::string& owner, std::int64_t id);

}  // namespace tessaloom
