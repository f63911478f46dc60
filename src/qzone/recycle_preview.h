#pragma once
// The preview picture of a deleted photo, fetched with the session's cookies and answered as a
// "data:" URL that the recycle-bin page can show directly.

#include <string>
#include <string_view>

#include "lib/result.h"
#include "qlogin/login_state.h"

namespace tessaloom {

inline constexpr std::string_view kDefaultPreviewMime = "image/jpeg";

// The picture at `image_url` (a QQ picture host's address, as the page read it from Qzone's
// answer) as "data:" + its type + ";base64," + its bytes.
Result<std::string> load_recycle_photo_preview(QLoginState& login, std::string_view image_url);

}  // namespace tessaloom
