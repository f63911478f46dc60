#pragma once
// The archive run's commands as the page calls them (the run itself and the skipped feed
// positions): each takes the page's arguments, calls the archive step with the states it uses,
// and answers the page's JSON text or an error text.

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "archive/run_support.h"
#include "lib/command_result.h"

namespace tessaloom {

// The states the archive run and the skip retries touch, taken from the application.
ArchiveRunStates archive_run_states(App& app);

// start_feed_archive: `intervalMs` (u64); answers the final ArchiveProgress as JSON.
CommandResult start_feed_archive_command(App& app, const nlohmann::json& args);

// The skip commands. Arguments are checked by the dispatcher: `id` signed 64-bit for
// retry_archive_skip, `intervalMs` unsigned 64-bit for retry_all_archive_skips.
CommandResult list_archive_skips_command(App& app, const nlohmann::json& args);
CommandResult clear_resolved_archive_skips_command(App& app, const nlohmann::json& args);
CommandResult retry_archive_skip_command(App& app, const nlohmann::json& args);
CommandResult retry_all_archive_skips_command(App& app, const nlohmann::json& args);

}  // namespace tessaloom
