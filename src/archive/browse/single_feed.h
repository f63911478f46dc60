#pragma once
// One archived dynamic of the signed-in owner by its row id, with its likes and merged comments.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "archive/browse/records.h"
#include "lib/command_result.h"
#include "lib/result.h"

namespace tessaloom {

inline constexpr std::string_view kDynamicMissingText = "原始动态不存在或已删除";

// One dynamic: ?1 owner, ?2 row id.
const std::string& archived_feed_query();

// Another owner's row answers as if it did not exist.
Result<ArchivedDynamic> get_archived_feed(App& app, const std::string& owner, std::int64_t id);

// Command body; the dispatcher has checked `id` (signed 64-bit).
CommandResult get_archived_feed_command(App& app, const nlohmann::json& args);

}  // namespace tessaloom
