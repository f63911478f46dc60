#pragma once
// The request-error block: one self-contained diagnostic of a failed feed request on standard
// error (there is no log file). The request's Cookie header never appears in it, and response
// Set-Cookie values are masked too (see request_error_block).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/http.h"

namespace tessaloom {

// What stands in for a credential in a block.
inline constexpr std::string_view kHiddenCredential = "[已隐藏：登录凭证不会写入控制台]";

struct RequestErrorReport {
  std::string stage;
  std::string url;  // the request URL text
  std::vector<std::pair<std::string, std::string>> parameters;
  std::string h5_origin;  // the Qzone H5 site's origin, for the Origin and Referer lines
  std::string user_agent;
  std::optional<int> status;
  std::optional<std::vector<HttpHeader>> headers;  // the response's headers
  std::optional<std::string> body;                 // the response body text
  std::vector<std::string> attempts;               // the attempt log, in order
  std::string error;
};

// The exact bytes of the block: an empty line, the heading, the pretty JSON (two-space indent,
// keys sorted), the raw body section when a body was given, the closing line, an empty line.
std::string request_error_block(const RequestErrorReport& report);

// Writes the block to standard error in one write, so that blocks of concurrent calls never
// interleave. Never fails towards the caller.
void log_request_error(const RequestErrorReport& report);

}  // namespace tessaloom
