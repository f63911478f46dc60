#pragma once
// Cookies from the Set-Cookie headers of QQ's answers.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/http.h"
#include "qlogin/login_state.h"

namespace tessaloom {

// Name and value of a Set-Cookie header value (text before the first ";", split at the first
// "=", both stripped of blanks and tabs); none when it has no "=", an empty name or is not UTF-8.
std::optional<std::pair<std::string, std::string>> parse_set_cookie(std::string_view header_value);

// Adds every Set-Cookie of the answer, in header order: the value trimmed of white space, blank
// values skipped, a later value replacing an earlier one. Attributes are ignored.
void merge_response_cookies(const HttpResponse& response, CookieMap& cookies);

// Names of the cookies whose trimmed value is not empty, joined by ", ".
std::string usable_cookie_names(const CookieMap& cookies);

}  // namespace tessaloom
