#pragma once
// Deleting archived data at three reaches: chosen dynamics of the signed-in account with their
// events, the account's whole archive, and everything the application keeps.

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "lib/command_result.h"
#include "lib/result.h"

namespace tessaloom {

inline constexpr std::size_t kMaxDeletedFeedsPerCall = 500;

// The statements deleting the chosen dynamics: ?1 the owner, ?2 the JSON array of their ids.
extern const char* const kDeleteDynamicEventsStatement;
extern const char* const kDeleteDynamicsStatement;

// The number of dynamics deleted. The first two remove the local picture and video copies of the
// deleted dynamics after the commit as well.
Result<std::uint64_t> delete_archived_feeds(App& app, const std::vector<std::int64_t>& ids);
Result<std::uint64_t> clear_archived_feeds(App& app);
Status delete_all_app_data(App& app);

CommandResult delete_archived_feeds_command(App& app, const nlohmann::json& args);
CommandResult clear_archived_feeds_command(App& app, const nlohmann::json& args);
CommandResult delete_all_app_data_command(App& app, const nlohmann::json& args);

}  // namespace tessaloom
