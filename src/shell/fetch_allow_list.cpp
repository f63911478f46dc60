/*
 * Parses addresses with libcurl's URL API and checks them against hosts taken from the endpoints
 * record. `parse` refuses control characters and spaces before libcurl sees the text.
 * `parse_url_origin` reduces an address to a lower-case scheme and host, a port and a user-info
 * flag. `page_fetch_allow_list` makes exact-host entries from four origin fields and subdomain
 * entries from two domain fields, the latter on the first origin's scheme. `check_page_fetch_url`
 * accepts an address when scheme, port and host all match one entry.
 */
#include "shell/fetch_allow_list.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "lib/url.h"
#include "lib/utf8.h"

namespace tessaloom::shell {
namespace {

struct CurlUrlFree {
  // Owning the handle means every early return frees it.
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlFree>;

// One part of a parsed address; none when the address does not have it.
std::optional<std::string> url_part(CURLU* handle, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  // A part the address lacks makes libcurl return an error, which becomes nullopt; a returned
  // string is copied, then released with `curl_free`.
  if (curl_url_get(handle, part, &value, flags) != CURLUE_OK || !value) return std::nullopt;
  std::string text = value;
  curl_free(value);
  return text;
}

Result<CurlUrl> parse(std::string_view url) {
  CurlUrl handle(curl_url());
  if (!handle) return fail("无法解析地址");
  const std::string text(url);
  // The explicit length 5 keeps the NUL in the set, since a view built from the literal alone
  // would stop at it; any NUL, CR, LF, tab or space refuses the address.
  if (text.find_first_of(std::string_view("\0\r\n\t ", 5)) != std::string::npos ||
      curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
    return fail("地址无效：" + text);
  return handle;
}

// Applies only when no port can be found; other schemes get 0.
int default_port(const std::string& scheme) { return scheme == "https" ? 443 : scheme == "http" ? 80 : 0; }

Result<AllowedHost> origin_entry(const std::string& origin) {
  Result<UrlOrigin> parsed = parse_url_origin(origin);
  if (!parsed) return parsed.failure();
  return AllowedHost{parsed->scheme, parsed->host, parsed->port, false};
}

}  // namespace

Result<UrlOrigin> parse_url_origin(std::string_view url) {
  Result<CurlUrl> handle = parse(url);
  if (!handle) return handle.failure();
  UrlOrigin origin;
  origin.scheme = ascii_lower(url_part(handle->get(), CURLUPART_SCHEME).value_or(""));
  std::string host = ascii_lower(url_part(handle->get(), CURLUPART_HOST).value_or(""));
  // An IPv6 literal such as "[::1]" is stored as "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  origin.host = host;
  // CURLU_DEFAULT_PORT asks libcurl to fill in the scheme's known port when the address names
  // none.
  const std::string port = url_part(handle->get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  origin.port = port.empty() ? default_port(origin.scheme) : std::atoi(port.c_str());
  origin.has_user_info =
      url_part(handle->get(), CURLUPART_USER).has_value() || url_part(handle->get(), CURLUPART_PASSWORD).has_value();
  // A relative or host-less address fails here, after all parts were read.
  if (origin.scheme.empty() || origin.host.empty()) return fail("地址无效：" + std::string(url));
  return origin;
}

Result<std::string> resolve_url(std::string_view base, std::string_view reference) {
  Result<CurlUrl> handle = parse(base);
  if (!handle) return handle.failure();
  const std::string text(reference);
  // Setting a URL on a handle that already holds the base makes libcurl resolve a relative
  // reference against it, while an absolute one replaces it.
  if (curl_url_set(handle->get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return fail("重定向地址无效：" + text);
  std::optional<std::string> full = url_part(handle->get(), CURLUPART_URL);
  if (!full) return fail("重定向地址无效：" + text);
  return *full;
}

Result<std::vector<AllowedHost>> page_fetch_allow_list(const Endpoints& endpoints) {
  std::vector<AllowedHost> allowed;
  for (const std::string* origin :
       {&endpoints.qzone_h5, &endpoints.qq_avatar, &endpoints.qzone_avatar_store, &endpoints.qzone_photo_video}) {
    Result<AllowedHost> entry = origin_entry(*origin);
    if (!entry) return fail("端点配置无效：" + entry.error());
    allowed.push_back(*entry);
  }
  // `front()` always exists because four entries were pushed above. Example: an https H5 origin
  // gives subdomain entries on https, port 443.
  const std::string scheme = allowed.front().scheme;
  for (const std::string* domain : {&endpoints.qzone_photo_store_domain, &endpoints.qq_picture_cdn_domain}) {
    std::string bare = ascii_lower(*domain);
    // A leading dot is dropped, so ".example.com" and "example.com" give the same entry; the
    // forbidden characters keep a path, port, user info or wildcard out of the domain.
    if (!bare.empty() && bare.front() == '.') bare.erase(0, 1);
    if (bare.empty() || bare.find_first_of("/:@*") != std::string::npos) return fail("端点配置无效：" + *domain);
    allowed.push_back({scheme, bare, default_port(scheme), true});
  }
  return allowed;
}

Status check_page_fetch_url(const std::vector<AllowedHost>& allowed, std::string_view url) {
  const std::string refused = "不允许请求该地址：" + std::string(url);
  Result<UrlOrigin> origin = parse_url_origin(url);
  // Unparseable addresses and addresses with user info get the same refusal text.
  if (!origin || origin->has_user_info) return fail(refused);
  for (const AllowedHost& entry : allowed) {
    if (origin->scheme != entry.scheme || origin->port != entry.port) continue;
    // For domain "example.com", "img.example.com" passes, but "example.com" itself and
    // "badexample.com" fail: a dot must precede the domain, with at least one character before it.
    const bool host_ok = entry.subdomains
                             ? origin->host.size() > entry.host.size() + 1 && origin->host.ends_with("." + entry.host)
                             : origin->host == entry.host;
    if (host_ok) return ok_status();
  }
  return fail(refused);
}

}  // namespace tessaloom::shell
