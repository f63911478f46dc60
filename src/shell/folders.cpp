#include <cstdlib>

#include "shell/shell.h"

namespace tessaloom::shell {
namespace {

Result<std::filesystem::path> xdg_dir(const char* variable, const char* home_suffix,
                                      const std::string& identifier) {
  // An XDG variable only counts when it holds an absolute path.
  if (const char* value = std::getenv(variable); value && *value == '/')
    return std::filesystem::path(value) / identifier;
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return fail("无法确定用户主目录：HOME 未设置");
  return std::filesystem::path(home) / home_suffix / identifier;
}

}  // namespace

Result<std::filesystem::path> xdg_data_dir(const std::string& identifier) {
  return xdg_dir("XDG_DATA_HOME", ".local/share", identifier);
}

Result<std::filesystem::path> xdg_cache_dir(const std::string& identifier) {
  return xdg_dir("XDG_CACHE_HOME", ".cache", identifier);
}

}  // namespace tessaloom::shell
