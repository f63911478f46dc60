#pragma once
// Just enough of an absolute address for host and scheme checks and cookie matching.

#include <optional>
#include <string>
#include <string_view>

namespace tessaloom {

struct UrlParts {
  std::string scheme;  // lower-case
  std::string host;    // lower-case, without brackets, port or user information
  std::string path;    // starts with "/", without query and fragment
  std::string query;   // after "?", without the fragment
};

// None when the text is not "scheme://authority..." with a non-empty host.
std::optional<UrlParts> parse_url(std::string_view url);

// An address as libcurl, which sends the request, reads it: the whole address in its normal
// form, the lower-case scheme and the lower-case host.
struct ResolvedAddress {
  std::string url;
  std::string scheme;
  std::string host;
};

// `reference` read relative to `base` (an absolute reference stands alone; an empty base reads
// `reference` as absolute). None when the result is not an absolute address with a host.
std::optional<ResolvedAddress> resolve_address(std::string_view base, std::string_view reference);

// "%XX" becomes its byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// True when the host is the domain or ends with "." + domain (case-insensitive; a leading "."
// of the domain is ignored).
bool host_in_domain(std::string_view host, std::string_view domain);

}  // namespace tessaloom
