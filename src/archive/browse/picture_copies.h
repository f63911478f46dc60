#pragma once
// Local copies of archived pictures: one folder per account under the application-data
// directory, one file per picture named by the dynamic's row id and the picture's index, with
// the extension of the format its bytes show. A copy is made on first use by downloading the
// picture from its Qzone addresses, at most four downloads at once.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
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

// The longest picture copied: a reply that declares a longer body is refused before any of it is
// read, and one whose body grows longer is ended there (the download client's body limit).
inline constexpr std::uint64_t MAX_PICTURE_BYTES = 52'428'800;

// Copies this small or smaller are taken for broken and made again.
inline constexpr std::uintmax_t kMinStoredPictureBytes = 33;

inline constexpr const char* kPictureAccept = "image/avif,image/webp,image/png,image/jpeg,image/*,*/*;q=0.8";

// The answer of a load whose dynamic is not the account's, or was deleted before its copy was kept.
inline constexpr std::string_view kNoSuchPictureText = "当前账号中不存在这条图片归档";

// "jpg", "png", "gif", "webp", "avif" or "bmp" by the body's first bytes; none for anything else.
std::optional<std::string_view> picture_extension_for(std::string_view bytes);

// Whether the body is one of the four small GIF images Qzone serves for a removed picture.
bool is_missing_picture_placeholder(std::string_view bytes);

// The dynamic's row id, "-" and the picture's index: the name of its copy without extension.
std::string picture_base_name(std::int64_t id, std::uint64_t picture_index);

// The dynamic row id whose picture copy, or temporary file of one being made, a file of the
// picture folder is by its name; none for any other name.
std::optional<std::int64_t> picture_copy_dynamic(std::string_view file_name);

// A usable stored copy of the picture, by extension in the order jpg, png, gif, webp, avif,
// bmp. A stored placeholder GIF is deleted on the way.
std::optional<std::filesystem::path> find_stored_picture(const std::filesystem::path& folder,
                                                         const std::string& base_name);

// Writes the body to a temporary file in the folder and renames it to the copy's name, unless a
// deletion has marked the load: then the temporary file goes and the answer is kNoSuchPictureText.
Result<std::filesystem::path> save_picture(const std::filesystem::path& folder, const std::string& base_name,
                                           std::string_view extension, std::string_view body,
                                           const CopyRegistration& registration);

struct PictureSource {
  const HttpClient& client;
  const Endpoints& endpoints;
  const QzoneCredentials& credentials;
};

// Tries every address with the four header variants until one answers a picture, and saves it
// (save_picture). A body longer than the client's body limit fails its attempt as too large.
Result<std::filesystem::path> download_picture(const PictureSource& source, const std::filesystem::path& folder,
                                               const std::string& base_name, const std::vector<std::string>& addresses,
                                               const CopyRegistration& registration);

// What copying a picture needs once it may use the network.
struct PictureDownload {
  QzoneCredentials credentials;
  std::filesystem::path folder;
  std::string base_name;
  std::vector<std::string> addresses;
  // The load's entry in `copies`, registered before the dynamic's row was read; shared by the
  // copies of the download waiting in the queue.
  std::shared_ptr<const CopyRegistration> registration;
};

// Loading picture `picture_index` of the account's dynamic `id` up to the download queue: the
// stored copy's path when there is one, else what its download needs.
Result<std::variant<std::filesystem::path, PictureDownload>> prepare_picture_load(
    QLoginState& login, const ArchiveStore& store, const shell::Shell& shell, CopiesInProgress& copies, std::int64_t id,
    std::uint64_t picture_index);

// With a slot of the download queue held: the copy another call saved meanwhile, or the picture
// copied from Qzone. A load whose dynamic a deletion removed meanwhile keeps no file and answers
// kNoSuchPictureText.
Result<std::filesystem::path> download_archived_picture(const Endpoints& endpoints, const PictureDownload& download);

// The picture folder of the account: images/<uin> under the application-data directory,
// created when missing.
Result<std::filesystem::path> picture_folder(const shell::Shell& shell, const std::string& uin);
// Its path alone; `uin` is plain digits.
std::filesystem::path picture_folder_path(const std::filesystem::path& data_dir, const std::string& uin);

}  // namespace tessaloom
