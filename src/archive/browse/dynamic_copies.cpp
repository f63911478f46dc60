/*
 * Removes the local picture and video copies of chosen dynamics. It walks the account's picture
 * folder and the video folder, asks each folder's name parser which dynamic a file belongs to, and
 * deletes the file when the choice accepts that id. Failures are written to standard error, and
 * the walk carries on.
 */
#include "archive/browse/dynamic_copies.h"

#include <optional>
#include <string_view>
#include <system_error>

#include "archive/browse/media_download.h"
#include "archive/browse/picture_copies.h"
#include "archive/browse/video_copies.h"
#include "lib/stderr.h"
#include "lib/utf8.h"

namespace tessaloom {
namespace {

namespace fs = std::filesystem;

void report_copy_failure(const std::string& what, const fs::path& path, const std::error_code& error) {
  write_stderr_at_once(what + utf8_lossy(path.string()) + "：" + error.message() + "\n");
}

// Removes the regular files of `folder` whose name `copy_of` gives a chosen dynamic for. A
// missing folder holds no copies.
void remove_chosen_files(const fs::path& folder, const DynamicChoice& chosen,
                         const std::function<std::optional<std::int64_t>(std::string_view)>& copy_of) {
  std::error_code error;
  // The error-code overload does not throw, so a folder that cannot be opened ends the walk
  // quietly when it is missing, and with a report otherwise.
  fs::directory_iterator entries(folder, error);
  if (error) {
    if (error != std::errc::no_such_file_or_directory) report_copy_failure("无法读取本地副本目录 ", folder, error);
    return;
  }
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    const fs::path& path = entries->path();
    const auto id = copy_of(path.filename().string());
    // A file whose name the parser does not recognise, or whose dynamic was not chosen, is left in
    // place.
    if (!id || !chosen(*id)) continue;
    std::error_code removal;
    fs::remove(path, removal);
    if (removal) report_copy_failure("无法删除本地副本 ", path, removal);
  }
  // An error while advancing the iterator is kept in `error` and reported here, once.
  if (error) report_copy_failure("无法读取本地副本目录 ", folder, error);
}

}  // namespace

void remove_dynamic_copies(const CopyFolders& folders, const std::string& uin, const DynamicChoice& chosen) {
  // A uin that is not plain digits returns before any folder path is built from it.
  if (!is_plain_uin(uin)) return;
  remove_chosen_files(picture_folder_path(folders.data_dir, uin), chosen,
                      [](std::string_view name) { return picture_copy_dynamic(name); });
  remove_chosen_files(video_folder_path(folders.cache_dir), chosen,
                      [&uin](std::string_view name) { return video_copy_dynamic(name, uin); });
}

}  // namespace tessaloom
