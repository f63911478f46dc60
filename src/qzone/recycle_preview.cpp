#include "qzone/recycle_preview.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "lib/base64.h"
#include "lib/http.h"
#include "lib/url.h"
#include "lib/utf8.h"
#include "qlogin/login_state.h"
#include "qlogin/session_address.h"

namespace tessaloom {
namespace {

// As a browser reads an address: C0 controls and spaces dropped at both ends, tabs and line
// breaks dropped everywhere.
std::string cleaned_address(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (const char c : text)
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  return out;
}

// The address parsed by libcurl's own parser, so that the host tested is exactly the host the
// request will go to. None when it is not an absolute address with a scheme and a host.
std::optional<ResolvedAddress> parse_preview_address(const std::string& text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(url.get(), which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
    std::string copy(value);
    curl_free(value);
    return copy;
  };
  auto full = part(CURLUPART_URL);
  auto scheme = part(CURLUPART_SCHEME);
  if (!full || !scheme) return std::nullopt;
  return ResolvedAddress{*full, ascii_lower(*scheme), ascii_lower(part(CURLUPART_HOST).value_or(""))};
}

// The first Content-Type up to its first ";", when it is plain visible ASCII; else the default.
std::string preview_mime(const HttpResponse& response) {
  const auto content_type = response.header("Content-Type");
  if (!content_type) return std::string(kDefaultPreviewMime);
  const bool plain = std::all_of(content_type->begin(), content_type->end(),
                                 [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
  if (!plain) return std::string(kDefaultPreviewMime);
  return content_type->substr(0, content_type->find(';'));
}

}  // namespace

Result<std::string> load_recycle_photo_preview(QLoginState& login, std::string_view image_url) {
  const Endpoints& endpoints = login.endpoints;
  const auto address = parse_preview_address(cleaned_address(image_url));
  if (!address) return fail("照片缩略图地址无效");
  if (!is_session_host(address->host, endpoints)) return fail("照片缩略图地址不是 QQ 图片域名");
  // The request carries the session's cookies: an http address goes out over https while the
  // endpoints are https (as in production); the picture hosts serve the same pictures there.
  const SessionTarget target = session_target(*address, true, endpoints);
  if (!target.cookies) return fail("照片缩略图地址无效");

  auto credentials = qzone_credentials(login);
  if (!credentials) return credentials.failure();
  const QzoneCredentials& c = *credentials;

  HttpRequest request;
  request.method = "GET";
  request.url = target.url;
  request.headers = {
      {"Accept", "image/avif,image/webp,image/png,image/jpeg,image/*;q=0.8"},
      {"Referer", endpoints.qzone_desktop + "/" + c.uin + "/photo/recycle"},
      {"User-Agent", c.user_agent},
      {"Cookie", c.cookie_header},
  };
  auto sent = http_send(login.client, request);
  if (!sent) return fail("读取照片缩略图失败：" + sent.failure().text);
  const HttpResponse& response = *sent;
  if (response.status < 200 || response.status > 299)
    return fail("读取照片缩略图失败：HTTP " + http_status_text(response.status));
  const std::string mime = preview_mime(response);
  if (response.body_failure) return fail("读取照片缩略图失败：" + response.body_failure->text);
  return "data:" + mime + ";base64," + base64_encode(response.body);
}

}  // namespace tessaloom
