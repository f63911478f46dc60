#include "qlogin/cookies.h"

#include "lib/utf8.h"

namespace tessaloom {
namespace {

std::string_view strip_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> parse_set_cookie(std::string_view header_value) {
  if (!is_valid_utf8(header_value)) return std::nullopt;
  const std::string_view pair = header_value.substr(0, header_value.find(';'));
  const auto equals = pair.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  const std::string_view name = strip_blanks(pair.substr(0, equals));
  if (name.empty()) return std::nullopt;
  return std::pair{std::string(name), std::string(strip_blanks(pair.substr(equals + 1)))};
}

void merge_response_cookies(const HttpResponse& response, CookieMap& cookies) {
  for (const std::string& header : response.header_values("Set-Cookie")) {
    auto cookie = parse_set_cookie(header);
    if (!cookie) continue;
    std::string value = trim_white_space(cookie->second);
    if (value.empty()) continue;
    cookies[cookie->first] = std::move(value);
  }
}

std::string usable_cookie_names(const CookieMap& cookies) {
  std::string names;
  for (const auto& [name, value] : cookies) {
    if (trim_white_space(value).empty()) continue;
    if (!names.empty()) names += ", ";
    names += name;
  }
  return names;
}

}  // namespace tessaloom
