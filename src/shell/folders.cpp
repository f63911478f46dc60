/*
 * Works out the per-user data and cache folders by the XDG convention with a fallback to HOME,
 * places web view storage under the app data folder, and empties a folder while keeping the folder
 * itself.
 */
#include <cstdlib>
#include <system_error>
#include <vector>

#include "shell/shell.h"

namespace tessaloom::shell {
namespace {

Result<std::filesystem::path> xdg_dir(const char* variable, const char* home_suffix, const std::string& identifier) {
  // An XDG variable only counts when it holds an absolute path.
  if (const char* value = std::getenv(variable); value && *value == '/')
    return std::filesystem::path(value) / identifier;
  const char* home = std::getenv("HOME");
  // HOME is held to the same rule; when it is unset or relative, the call fails instead of
  // guessing.
  if (!home || *home != '/') return fail("无法确定用户主目录：HOME 未设置");
  return std::filesystem::path(home) / home_suffix / identifier;
}

}  // namespace

// Example: with XDG_DATA_HOME unset, HOME=/home/u and identifier "app", this gives
// /home/u/.local/share/app.
Result<std::filesystem::path> xdg_data_dir(const std::string& identifier) {
  return xdg_dir("XDG_DATA_HOME", ".local/share", identifier);
}

Result<std::filesystem::path> xdg_cache_dir(const std::string& identifier) {
  return xdg_dir("XDG_CACHE_HOME", ".cache", identifier);
}

std::filesystem::path web_view_data_dir(const std::filesystem::path& app_data_dir) { return app_data_dir / "webview"; }

std::filesystem::path web_view_cache_dir(const std::filesystem::path& app_data_dir) {
  return app_data_dir / "webview-cache";
}

Status empty_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::vector<std::filesystem::path> entries;
  // Entries are collected before any removal, so deleting never disturbs the iteration; the loop
  // stops at the first error.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    entries.push_back(it->path());
  // A missing folder counts as already empty.
  if (error == std::errc::no_such_file_or_directory) return ok_status();
  if (error) return fail(folder.string() + "：" + error.message());
  for (const auto& entry : entries) {
    // Stops at the first entry that cannot be removed; entries removed before it stay removed.
    std::filesystem::remove_all(entry, error);
    if (error) return fail(entry.string() + "：" + error.message());
  }
  return ok_status();
}

}  // namespace tessaloom::shell
