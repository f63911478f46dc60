/*
 * Bodies of the three commands answered at once on the dispatching thread; each reads or signals
 * App state and answers null, the progress record or a failure.
 */
#include "app/sync_commands.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tessaloom {

CommandResult exit_app_command(App& app, const nlohmann::json&) {
  if (!app.shell.request_exit(0)) {
    std::fflush(nullptr);
    // _Exit skips destructors and atexit handlers, so buffered output is flushed first.
    std::_Exit(0);
  }
  return std::string("null");
}

CommandResult get_archive_progress_command(App& app, const nlohmann::json&) {
  auto snapshot = archive_progress_snapshot(app.archive);
  if (!snapshot) return snapshot.failure();
  return serialize_archive_progress(*snapshot);
}

CommandResult cancel_feed_archive_command(App& app, const nlohmann::json&) {
  cancel_feed_archive(app.archive);
  return std::string("null");
}

}  // namespace tessaloom
