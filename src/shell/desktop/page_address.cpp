#include "shell/desktop/page_address.h"

namespace tessaloom::shell {

std::string page_address(const std::string& url_or_path) {
  if (url_or_path.find("://") != std::string::npos || starts_with(url_or_path, "about:") ||
      starts_with(url_or_path, "data:"))
    return url_or_path;
  std::string_view path = url_or_path;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return std::string(kPageOrigin) + std::string(path);
}

}  // namespace tessaloom::shell
