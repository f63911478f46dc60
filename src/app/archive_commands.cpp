/*
 * Adapts the archive run and the skipped-position commands to the page. Each reads its checked
 * arguments and calls the archive step, then maps a failed Result to the failure and a success to
 * compact JSON or decimal text. The run and the retries get their states through
 * archive_run_states, while listing and clearing skips take the owner from the login's current
 * credentials.
 */
#include "app/archive_commands.h"

#include <cstdint>
#include <string>

#include "archive/archive_run.h"
#include "archive/json_text.h"
#include "archive/skip_commands.h"
#include "qlogin/login_state.h"

namespace tessaloom {

// Built on each call from the same App, so every run and retry works on the process-wide store,
// archive state, login and clock.
ArchiveRunStates archive_run_states(App& app) { return ArchiveRunStates{app.store, app.archive, app.login, app.clock}; }

CommandResult start_feed_archive_command(App& app, const nlohmann::json& args) {
  // The dispatcher has checked that `intervalMs` is an unsigned 64-bit number.
  auto final_record = start_feed_archive(archive_run_states(app), args.at("intervalMs").get<std::uint64_t>());
  if (!final_record) return final_record.failure();
  return serialize_archive_progress(*final_record);
}

CommandResult list_archive_skips_command(App& app, const nlohmann::json&) {
  auto credentials = qzone_credentials(app.login);
  if (!credentials) return credentials.failure();
  // Only the skips of the logged-in owner are listed; an empty result answers [].
  auto skips = list_archive_skips(app.store, credentials->uin);
  if (!skips) return skips.failure();
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& skip : *skips) list.push_back(archive_skip_json(skip));
  return compact_json_text(list);
}

CommandResult clear_resolved_archive_skips_command(App& app, const nlohmann::json&) {
  auto credentials = qzone_credentials(app.login);
  if (!credentials) return credentials.failure();
  auto deleted = clear_resolved_archive_skips(app.store, credentials->uin);
  if (!deleted) return deleted.failure();
  // The number of cleared skips is answered as decimal text, e.g. 2 gives "2".
  return std::to_string(*deleted);
}

CommandResult retry_archive_skip_command(App& app, const nlohmann::json& args) {
  auto outcome = retry_archive_skip(archive_run_states(app), args.at("id").get<std::int64_t>());
  if (!outcome) return outcome.failure();
  return compact_json_text(skip_retry_result_json(*outcome));
}

CommandResult retry_all_archive_skips_command(App& app, const nlohmann::json& args) {
  auto outcome = retry_all_archive_skips(archive_run_states(app), args.at("intervalMs").get<std::uint64_t>());
  if (!outcome) return outcome.failure();
  return compact_json_text(batch_retry_result_json(*outcome));
}

}  // namespace tessaloom
