#pragma once
// The three commands answered at once, on the dispatching thread: leaving the program, the
// archive run's progress and the request to stop the run.

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "lib/command_result.h"

namespace tessaloom {

// Asks the shell to end the program with status 0 and answers null; where the shell cannot,
// ends the process at once (there is then no answer).
CommandResult exit_app_command(App& app, const nlohmann::json& args);
// The progress record, or the text of a broken progress lock.
CommandResult get_archive_progress_command(App& app, const nlohmann::json& args);
// Asks the archive run and a batch retry to stop; answers null.
CommandResult cancel_feed_archive_command(App& app, const nlohmann::json& args);

}  // namespace tessaloom
