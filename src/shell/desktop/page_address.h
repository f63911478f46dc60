#pragma once
// The desktop's page addresses: the application's pages under tessaloom://localhost/, local
// files under asset://localhost/.

#include <string>
#include <string_view>

namespace tessaloom::shell {

inline constexpr char kScheme[] = "tessaloom";
inline constexpr std::string_view kPageOrigin = "tessaloom://localhost/";
inline constexpr char kAssetScheme[] = "asset";

inline bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

inline bool is_web_address(std::string_view uri) { return starts_with(uri, "http://") || starts_with(uri, "https://"); }

// A window address: absolute addresses stay as they are, anything else is a path of the
// embedded front end.
std::string page_address(const std::string& url_or_path);

}  // namespace tessaloom::shell
