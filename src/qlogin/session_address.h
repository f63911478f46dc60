#pragma once
// Where a request that may carry the session's cookies goes. The rule is the same for every such
// request (the recycle-bin preview, the picture and video copies, each of their redirects).

#include <string>

#include "lib/endpoints.h"
#include "lib/url.h"

namespace tessaloom {

// A host of the QQ service domain or of the picture CDN: the only hosts the cookies may go to.
bool is_session_host(const std::string& host, const Endpoints& endpoints);

// Whether the configured QQ service endpoints are https (as in production): read from the Qzone
// desktop site's address; an address that cannot be read counts as https.
bool endpoints_use_https(const Endpoints& endpoints);

struct SessionTarget {
  std::string url;       // the address to request
  bool cookies = false;  // whether the session's cookies go with it
};

// The request for `address` when the caller wants to send the cookies (`with_cookies`). The
// cookies go only to session hosts, and never over plain http while the endpoints are https:
// an http address on a session host is then requested over https instead (an explicit port 80
// becomes https's own port). Every other address is requested as it is. With plain-http
// endpoints nothing is changed.
SessionTarget session_target(const ResolvedAddress& address, bool with_cookies, const Endpoints& endpoints);

}  // namespace tessaloom
