#pragma once
// The album recycle bin: its album and photo lists and the restore of a whole album or of
// chosen photos. Every request carries the independent-password signature `pwd2sig` that the
// page obtained from the password window.

#include <string>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "lib/command_result.h"
#include "lib/result.h"
#include "qlogin/login_state.h"
#include "qzone/albums.h"

namespace tessaloom {

// One GET of a recycle-bin list, shaped like a request of Qzone's own album page: the fixed
// pairs, `pwd2sig` as given, `g_tk`, then `extra` in order. Answers Qzone's accepted answer.
Result<nlohmann::json> recycle_request(QLoginState& state, const std::string& url, const std::string& pwd2sig,
                                       const FormPairs& extra);

CommandResult list_recycle_albums_command(App& app, const nlohmann::json& args);
CommandResult list_recycle_photos_command(App& app, const nlohmann::json& args);
CommandResult recover_recycle_album_command(App& app, const nlohmann::json& args);
CommandResult recover_recycle_photos_command(App& app, const nlohmann::json& args);

}  // namespace tessaloom
