#pragma once
// The Qzone commands as the page calls them (the feed, the albums, the independent-password
// window and the album recycle bin): each takes the page's arguments, calls the Qzone step
// with the states it uses, and answers the page's JSON text or an error text.

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "lib/command_result.h"

namespace tessaloom {

// fetch_first_feeds: no arguments; the first page with 6 attempts.
CommandResult fetch_first_feeds_command(App& app, const nlohmann::json& args);
// fetch_more_feeds: `attachInfo` (string); the page after that cursor with 6 attempts.
CommandResult fetch_more_feeds_command(App& app, const nlohmann::json& args);

CommandResult list_qzone_albums_command(App& app, const nlohmann::json& args);
CommandResult create_qzone_album_command(App& app, const nlohmann::json& args);

// Each answers null, or the signature as a JSON string, or an error text.
CommandResult open_recycle_password_window_command(App& app, const nlohmann::json& args);
CommandResult check_recycle_password_command(App& app, const nlohmann::json& args);
CommandResult close_recycle_password_window_command(App& app, const nlohmann::json& args);

CommandResult list_recycle_albums_command(App& app, const nlohmann::json& args);
CommandResult list_recycle_photos_command(App& app, const nlohmann::json& args);
CommandResult recover_recycle_album_command(App& app, const nlohmann::json& args);
CommandResult recover_recycle_photos_command(App& app, const nlohmann::json& args);
CommandResult load_recycle_photo_preview_command(App& app, const nlohmann::json& args);

}  // namespace tessaloom
