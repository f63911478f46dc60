/*
 * Turns the configured asset patterns into root folders, maps an asset address to a local path,
 * admits or refuses that path, and plans the status and byte range of each answer. asset_scope
 * runs once at start-up. Each request then goes through asset_path_from_url_path,
 * resolve_asset_file and plan_asset_answer, in that order. The roots are kept as configured and
 * resolved again with weakly_canonical at every check, which also accepts a root folder that does
 * not exist yet.
 */
#include "shell/asset_scope.h"

#include <charconv>
#include <system_error>

#include "lib/url.h"
#include "lib/utf8.h"

namespace tessaloom::shell {
namespace {

namespace fs = std::filesystem;

// True when `path` lies strictly below `root` (both already resolved).
bool is_below(const fs::path& path, const fs::path& root) {
  // Walks both paths part by part: the path must repeat every root part and then have at least one
  // more. With root /a/b, /a/b/c is below it, while /a/b itself and /a/bc are not ("bc" differs
  // from "b").
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return p != path.end();
}

// An empty or relative root yields none, so it admits no file.
std::optional<fs::path> resolved_root(const fs::path& root) {
  if (root.empty() || !root.is_absolute()) return std::nullopt;
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(root, error);
  if (error) return std::nullopt;
  return resolved;
}

// The optional white space around header values and their parts: spaces and tabs.
constexpr std::string_view kOptionalSpace = " \t";

// Accepts only a whole run of decimal digits. Unsigned from_chars takes no sign, so "-5" fails,
// and so do "12a" (end stops at 'a') and any value above 2^64−1 (out of range).
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

Result<AssetScope> asset_scope(const std::vector<std::string>& patterns, const fs::path& data_dir,
                               const fs::path& cache_dir) {
  constexpr std::string_view kEveryFileBelow = "**/*";
  AssetScope scope;
  for (const std::string& pattern : patterns) {
    std::string_view rest = pattern;
    fs::path root;
    if (rest.starts_with("$APPCACHE/")) {
      root = cache_dir;
      // 10 and 9 below are the lengths of "$APPCACHE/" and "$APPDATA/".
      rest.remove_prefix(10);
    } else if (rest.starts_with("$APPDATA/")) {
      root = data_dir;
      rest.remove_prefix(9);
    } else {
      return fail("无法识别的资源范围：" + pattern);
    }
    if (!rest.ends_with(kEveryFileBelow)) return fail("无法识别的资源范围：" + pattern);
    rest.remove_suffix(kEveryFileBelow.size());
    // What is left is a relative folder followed by "/", or nothing.
    if (!rest.empty() && (!rest.ends_with('/') || rest.starts_with('/'))) return fail("无法识别的资源范围：" + pattern);
    // parent_path drops the empty last part left by the trailing "/", so "a/b/" becomes "a/b".
    const fs::path folder = fs::path(std::string(rest)).parent_path();
    for (const fs::path& part : folder)
      if (part == ".." || part.string().find('*') != std::string::npos) return fail("无法识别的资源范围：" + pattern);
    scope.roots.push_back(folder.empty() ? root : root / folder);
  }
  return scope;
}

// Only an absolute path written with an encoded first slash passes. "/%2Fhome/u/a.jpg" loses its
// leading "/" and decodes to "/home/u/a.jpg". "/home/u/a.jpg" becomes "home/u/a.jpg", which is
// refused. A NUL produced by decoding is refused too.
std::optional<std::string> asset_path_from_url_path(std::string_view url_path) {
  url_path = url_path.substr(0, url_path.find_first_of("?#"));
  while (!url_path.empty() && url_path.front() == '/') url_path.remove_prefix(1);
  std::string path = percent_decode(url_path);
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

Result<fs::path> resolve_asset_file(const AssetScope& scope, std::string_view requested) {
  const std::string shown(requested);
  const fs::path path(shown);
  if (shown.empty() || !path.is_absolute()) return fail("资源地址不是绝对路径：" + shown);
  std::error_code error;
  // canonical needs the file to exist and resolves "..", "." and symbolic links, so a link inside
  // a root is judged by its target.
  const fs::path resolved = fs::canonical(path, error);
  if (error) return fail("找不到文件：" + shown);
  bool inside = false;
  for (const fs::path& root : scope.roots)
    if (auto r = resolved_root(root); r && is_below(resolved, *r)) inside = true;
  if (!inside) return fail("不允许访问该文件：" + shown);
  // Checked on the resolved path, so directories and special files are refused.
  if (!fs::is_regular_file(resolved, error)) return fail("不是普通文件：" + shown);
  return resolved;
}

std::string AssetAnswerPlan::content_range() const {
  if (status == 416) return "bytes */" + std::to_string(total);
  // Gives start-end/total with an inclusive end. With start 0, length 4 and total 10 the value is
  // "bytes 0-3/10".
  return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" + std::to_string(total);
}

AssetAnswerPlan plan_asset_answer(std::optional<std::string_view> range_header, std::uint64_t size,
                                  std::uint64_t max_chunk) {
  AssetAnswerPlan whole{200, 0, size, size};
  if (!range_header) return whole;
  std::string_view spec = trim_ascii(*range_header, kOptionalSpace);
  if (!spec.starts_with("bytes=")) return whole;
  spec.remove_prefix(6);
  // Only one range is served; a list answers its first range.
  spec = trim_ascii(spec.substr(0, spec.find(',')), kOptionalSpace);
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return whole;
  const std::string_view first_text = trim_ascii(spec.substr(0, dash), kOptionalSpace);
  const std::string_view last_text = trim_ascii(spec.substr(dash + 1), kOptionalSpace);

  std::uint64_t start = 0;
  std::uint64_t end = 0;  // inclusive
  if (first_text.empty()) {
    // "-N": the last N bytes.
    const auto suffix = parse_number(last_text);
    if (!suffix) return whole;
    // "-0" and an empty file both give 416, reporting the file size as the total.
    if (*suffix == 0 || size == 0) return {416, 0, 0, size};
    // A suffix longer than the file covers all of it as a 206: for size 10, "-20" gives bytes 0-9.
    start = *suffix >= size ? 0 : size - *suffix;
    end = size - 1;
  } else {
    const auto first = parse_number(first_text);
    if (!first) return whole;
    std::optional<std::uint64_t> last;
    if (!last_text.empty()) {
      last = parse_number(last_text);
      // An unreadable end or a reversed range such as "5-3" is ignored and the whole file is sent.
      if (!last || *last < *first) return whole;
    }
    if (*first >= size) return {416, 0, 0, size};
    start = *first;
    // An end past the file is clipped: for size 10, "2-100" gives end 9.
    end = last ? std::min(*last, size - 1) : size - 1;
  }
  std::uint64_t length = end - start + 1;
  // A max_chunk of 0 means no cap. For a 10 MiB file, "bytes=0-" with a 4 MiB cap gives length
  // 4194304 and "bytes 0-4194303/10485760".
  if (max_chunk > 0 && length > max_chunk) length = max_chunk;
  return {206, start, length, size};
}

}  // namespace tessaloom::shell
