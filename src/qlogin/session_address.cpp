/*
 * Decides where a request that may carry the session's cookies goes. is_session_host limits the
 * cookies to the QQ service domain and the picture CDN, endpoints_use_https reads the scheme of
 * the configured desktop address, and session_target combines the two. When the endpoints are
 * https, it rewrites a plain-http session address to https through libcurl's URL parser. An
 * address the parser rejects keeps its form but loses the cookies.
 */
#include "qlogin/session_address.h"

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string_view>

namespace tessaloom {
namespace {

// The same address over https; an explicit port 80 becomes https's own port.
std::optional<std::string> over_https(const std::string& text) {
  // The unique_ptr frees the handle on every return path; a null handle from curl_url is treated
  // as a failed rewrite.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_SCHEME, "https", 0) != CURLUE_OK)
    return std::nullopt;
  char* port = nullptr;
  if (curl_url_get(url.get(), CURLUPART_PORT, &port, 0) == CURLUE_OK && std::string_view(port) == "80")
    curl_url_set(url.get(), CURLUPART_PORT, nullptr, 0);
  curl_free(port);
  char* full = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &full, 0) != CURLUE_OK || !full) return std::nullopt;
  std::string copy(full);
  curl_free(full);
  return copy;
}

}  // namespace

bool is_session_host(const std::string& host, const Endpoints& endpoints) {
  return !host.empty() &&
         (host_in_domain(host, endpoints.qq_service_domain) || host_in_domain(host, endpoints.qq_picture_cdn_domain));
}

bool endpoints_use_https(const Endpoints& endpoints) {
  const auto configured = parse_url(endpoints.qzone_desktop);
  return !configured || configured->scheme == "https";
}

SessionTarget session_target(const ResolvedAddress& address, bool with_cookies, const Endpoints& endpoints) {
  if (!with_cookies || !is_session_host(address.host, endpoints)) return {address.url, false};
  // An address that is already https, or any address while the endpoints are plain http, keeps its
  // cookies unchanged.
  if (address.scheme != "http" || !endpoints_use_https(endpoints)) return {address.url, true};
  // An address that cannot be written over https goes as it is, without the cookies.
  auto secure = over_https(address.url);
  if (!secure) return {address.url, false};
  return {std::move(*secure), true};
}

}  // namespace tessaloom
