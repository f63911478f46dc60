#pragma once
// The archive browsing commands as the page calls them (the archive page's lists, one dynamic, the
// media timeline and its copies, the export, the overview and the interactors, and the three
// deletions): each takes the page's arguments, calls the archive step with the states it uses,
// and answers the page's JSON text or an error text.

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "lib/command_result.h"

namespace tessaloom {

// The dispatcher has checked `limit`, `offset` (unsigned 32-bit) and `category` (text). Both check
// the category before the session.
CommandResult list_archived_feeds_command(App& app, const nlohmann::json& args);
CommandResult count_archived_feeds_command(App& app, const nlohmann::json& args);
// `id` (signed 64-bit).
CommandResult get_archived_feed_command(App& app, const nlohmann::json& args);

// `limit`, `offset` (unsigned 32-bit) and the optional `year` (signed 32-bit).
CommandResult list_archived_media_command(App& app, const nlohmann::json& args);
// Answers the local path of the picture, copied from Qzone first when there is no stored copy yet.
void load_archived_image_command(App& app, const nlohmann::json& args, const CommandReply& reply);
CommandResult load_archived_video_command(App& app, const nlohmann::json& args);

// `category` text, `ids` an optional array of signed 64-bit integers (null counts as absent).
CommandResult export_archived_html_command(App& app, const nlohmann::json& args);

CommandResult get_archive_overview_command(App& app, const nlohmann::json& args);
CommandResult list_interactors_command(App& app, const nlohmann::json& args);
CommandResult get_interaction_ranking_command(App& app, const nlohmann::json& args);

CommandResult delete_archived_feeds_command(App& app, const nlohmann::json& args);
CommandResult clear_archived_feeds_command(App& app, const nlohmann::json& args);
CommandResult delete_all_app_data_command(App& app, const nlohmann::json& args);

}  // namespace tessaloom
