#pragma once
// Removing the local picture and video copies of deleted dynamics.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace tessaloom {

// Which dynamics, by row id, lose their copies.
using DynamicChoice = std::function<bool(std::int64_t id)>;

struct CopyFolders {
  std::filesystem::path data_dir;   // the application-data directory (picture copies)
  std::filesystem::path cache_dir;  // the application-cache directory (video copies)
};

// Removes the account's picture copies under images/<uin> and its video copies under videos, with
// the temporary files of copies being made, of the chosen dynamics; every other file stays. A
// file that cannot be removed, or a folder that cannot be read, is reported on the standard
// error stream and passed over. A `uin` that is not plain digits names no copies.
void remove_dynamic_copies(const CopyFolders& folders, const std::string& uin, const DynamicChoice& chosen);

}  // namespace tessaloom
