#pragma once
// The preview picture of a deleted photo, fetched with the session's cookies and answered as a
// "data:" URL that the recycle-bin page can show directly.

#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "lib/command_result.h"

namespace tessaloom {

inline constexpr std::string_view kDefaultPreviewMime = "image/jpeg";

CommandResult load_recycle_photo_preview_command(App& app, const nlohmann::json& args);

}  // namespace tessaloom
