#pragma once
// Which Internet addresses the page may fetch through the shell: six hosts taken from the
// endpoints record, each admitting every path and query on one scheme and one port. The scheme
// is the endpoints' own (https in production), never both.

#include <string>
#include <string_view>
#include <vector>

#include "lib/endpoints.h"
#include "lib/result.h"

namespace tessaloom::shell {

struct AllowedHost {
  std::string scheme;       // lower-case
  std::string host;         // the exact host, or the domain whose subdomains are admitted
  int port = 0;             // the only port admitted
  bool subdomains = false;  // true: any host ending in "." + host (not host itself)
};

// The Qzone H5 site, the QQ avatar host, the Qzone avatar store and the photo-video host by
// their origins; every subdomain of the photo store's and of the picture CDN's domains on the
// H5 site's scheme and that scheme's default port.
Result<std::vector<AllowedHost>> page_fetch_allow_list(const Endpoints& endpoints);

// Ok when an entry admits the address; otherwise the refusal the page sees. Addresses with user
// information are refused whatever their host.
Status check_page_fetch_url(const std::vector<AllowedHost>& allowed, std::string_view url);

// The parts of an absolute address that the checks above look at, as libcurl parses it.
struct UrlOrigin {
  std::string scheme;  // lower-case
  std::string host;    // lower-case, without brackets
  int port = 0;        // the scheme's default when the address names none
  bool has_user_info = false;
};
Result<UrlOrigin> parse_url_origin(std::string_view url);

// Resolves a redirect's Location against the address that answered it.
Result<std::string> resolve_url(std::string_view base, std::string_view reference);

}  // namespace tessaloom::shell
