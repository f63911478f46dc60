#pragma once
// The album recycle bin: its album and photo lists and the restore of a whole album or of
// chosen photos. Every request carries the independent-password signature `pwd2sig` that the
// page obtained from the password window.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/form_pairs.h"
#include "lib/result.h"
#include "qlogin/login_state.h"
#include "qzone/albums.h"

namespace tessaloom {

// One GET of a recycle-bin list, shaped like a request of Qzone's own album page: the fixed
// pairs, `pwd2sig` as given, `g_tk`, then `extra` in order. Answers Qzone's accepted answer.
Result<nlohmann::json> recycle_request(QLoginState& state, const std::string& url, const std::string& pwd2sig,
                                       const FormPairs& extra);

// The deleted albums: Qzone's accepted answer.
Result<nlohmann::json> list_recycle_albums(QLoginState& login, const std::string& pwd2sig);
// The deleted photos of one deleted album, or of every one when `album_id` is empty (a text of
// spaces is still an id and goes out as it is): Qzone's accepted answer.
Result<nlohmann::json> list_recycle_photos(QLoginState& login, const std::string& pwd2sig, const std::string& album_id);
// Restores a whole deleted album; done only when Qzone counts one album restored and none failed.
Result<nlohmann::json> recover_recycle_album(QLoginState& login, const std::string& pwd2sig,
                                             const std::string& album_id);
// Restores the chosen photos of a deleted album into a target album; with a success count in
// Qzone's answer, every requested photo must count.
Result<nlohmann::json> recover_recycle_photos(QLoginState& login, const std::string& pwd2sig,
                                              const std::string& source_album_id, const std::string& target_album_id,
                                              const std::vector<std::string>& photo_ids);

}  // namespace tessaloom
