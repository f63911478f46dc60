#pragma once
// The asset protocol: which local files the page may load, and how one request is answered.
// The scope comes from the configuration's patterns, each "$APPCACHE/<folder>/**/*" or
// "$APPDATA/<folder>/**/*" (the folder may be left out): every file below that folder of the
// application-cache or application-data folder. Paths are judged after resolving "..", "." and
// symbolic links, so nothing outside those folders (the archive database beside `images`, the
// web view's own data) can be reached.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace tessaloom::shell {

struct AssetScope {
  std::vector<std::filesystem::path> roots;  // every file strictly below one of these
};

// The scope the configured patterns name, or the refusal of the first pattern not of the form
// above.
Result<AssetScope> asset_scope(const std::vector<std::string>& patterns, const std::filesystem::path& data_dir,
                               const std::filesystem::path& cache_dir);

// The local path an asset address names: the address path without its leading "/",
// percent-decoded. None when it is not an absolute path.
std::optional<std::string> asset_path_from_url_path(std::string_view url_path);

// The resolved path of a regular file inside the scope, or the refusal.
Result<std::filesystem::path> resolve_asset_file(const AssetScope& scope, std::string_view requested);

// How a file of `size` bytes is answered to an optional Range header: the whole file (200), one
// byte range (206, at most `max_chunk` bytes, so an open range of a long video comes in pieces),
// or 416 when the range starts past the end. A header that is not one "bytes=" range is ignored.
struct AssetAnswerPlan {
  int status = 200;
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  std::uint64_t total = 0;
  // The Content-Range header's value for 206 and 416 answers.
  std::string content_range() const;
};
AssetAnswerPlan plan_asset_answer(std::optional<std::string_view> range_header, std::uint64_t size,
                                  std::uint64_t max_chunk);

inline constexpr std::uint64_t kAssetChunkBytes = 4 * 1024 * 1024;

}  // namespace tessaloom::shell
