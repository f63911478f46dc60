#pragma once
// Local copies of archived videos: one shared folder under the application-cache directory, one
// file per account and dynamic, made on first play by downloading the video from its Qzone
// addresses straight to disk.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/copies_in_progress.h"
#include "archive/store.h"
#include "lib/endpoints.h"
#include "lib/http.h"
#include "lib/result.h"
#include "qlogin/login_state.h"
#include "shell/shell.h"

namespace tessaloom {

// The longest video copied (1 GB): a reply that declares a longer body is refused before any of
// it is read, and one whose body grows longer is ended there and its temporary file removed (the
// download client's body limit).
inline constexpr std::uint64_t MAX_VIDEO_BYTES = 1'073'741'824;

// A cached copy of this size or smaller counts as absent.
inline constexpr std::uintmax_t kMaxUnusableVideoBytes = 1024;

inline constexpr const char* kVideoAccept = "video/mp4,video/*;q=0.9,application/octet-stream;q=0.8,*/*;q=0.5";

// The answer of a load whose dynamic is not the account's, or was deleted before its copy was kept.
inline constexpr std::string_view kNoSuchVideoText = "当前账号中不存在这条视频归档";

inline constexpr std::string_view kVideoRefusedText =
    "QQ 拒绝了视频请求（HTTP 403），该归档的视频临时签名可能已经过期，请重新归档以更新视频地址";

// The answer's Content-Type in lower case; empty when missing or not plain visible ASCII.
std::string video_content_type(const HttpResponse& head);

// Whether a body is taken as a video: by its content type, or by an MP4 "ftyp" box at offset 4
// to 8 of a body of at least 12 bytes. `first_bytes` holds at least the body's first 12 bytes
// (all of it when shorter).
bool is_video_content_type(std::string_view content_type);
bool has_video_signature(std::string_view first_bytes);

struct VideoSource {
  const HttpClient& client;
  const Endpoints& endpoints;
  const QzoneCredentials& credentials;
};

// Tries every address with the four header variants until one answers a video, streamed into a
// temporary file beside `target` and renamed to it, unless a deletion has marked the load: then
// the temporary file goes and the answer is kNoSuchVideoText. A body longer than the client's
// body limit fails its attempt as too large.
Result<std::filesystem::path> download_video(const VideoSource& source, const std::filesystem::path& target,
                                             const std::vector<std::string>& addresses,
                                             const CopyRegistration& registration);

// The shared video folder: videos under the application-cache directory.
std::filesystem::path video_folder_path(const std::filesystem::path& cache_dir);

// The cached copy's name: the account's uin, "-", the dynamic's row id and ".mp4".
std::string video_copy_name(const std::string& uin, std::int64_t id);

// The dynamic row id of `uin` whose cached copy, or temporary file of one being made, a file of
// the video folder is by its name; none for any other name, another account's included.
std::optional<std::int64_t> video_copy_dynamic(std::string_view file_name, const std::string& uin);

// The local path of the account's video of dynamic `id`, copied from Qzone first when there is no
// usable cached copy yet; the copy's load is registered in `copies` while it runs. A load whose
// dynamic a deletion removed meanwhile keeps no file and answers kNoSuchVideoText.
Result<std::filesystem::path> load_archived_video(QLoginState& login, const ArchiveStore& store,
                                                  const shell::Shell& shell, CopiesInProgress& copies, std::int64_t id);

}  // namespace tessaloom
