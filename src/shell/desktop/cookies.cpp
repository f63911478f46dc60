/*
 * Converts between the shell's Cookie records and libsoup cookies, and drives WebKit's cookie and
 * site-data managers. Each call starts WebKit's asynchronous operation and finishes it on the
 * result that AsyncWait collects. Reads copy WebKit's returned list into Cookie values and free
 * it. Writes and deletes build a temporary SoupCookie and free it after the finish call.
 * remove_cookie reads the whole store and deletes each match in turn, stopping at the first
 * failure.
 */
#include "shell/desktop/cookies.h"

#include <libsoup/soup.h>

#include <string_view>

#include "shell/desktop/glib_error.h"
#include "shell/desktop/main_thread.h"

namespace tessaloom::shell {
namespace {

Cookie cookie_from_soup(SoupCookie* soup) {
  Cookie cookie;
  // Null getters become empty text and a missing path becomes "/", so no field is built from a
  // null pointer.
  cookie.name = soup_cookie_get_name(soup) ? soup_cookie_get_name(soup) : "";
  cookie.value = soup_cookie_get_value(soup) ? soup_cookie_get_value(soup) : "";
  cookie.domain = soup_cookie_get_domain(soup) ? soup_cookie_get_domain(soup) : "";
  cookie.path = soup_cookie_get_path(soup) ? soup_cookie_get_path(soup) : "/";
  cookie.secure = soup_cookie_get_secure(soup);
  cookie.http_only = soup_cookie_get_http_only(soup);
  // A cookie with no expiry time (a session cookie) leaves expires empty; otherwise it holds Unix
  // seconds.
  if (GDateTime* expires = soup_cookie_get_expires(soup)) cookie.expires = g_date_time_to_unix(expires);
  return cookie;
}

std::vector<Cookie> take_cookie_list(GList* list) {
  std::vector<Cookie> cookies;
  for (GList* item = list; item; item = item->next)
    cookies.push_back(cookie_from_soup(static_cast<SoupCookie*>(item->data)));
  // The list owns both its links and its cookies; all are freed after copying, so the caller holds
  // only Cookie values.
  g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
  return cookies;
}

// The caller owns the returned cookie and must free it with soup_cookie_free. A name and a domain
// are required, and an empty path becomes "/". A max-age of -1 creates it without expiry, and an
// expiry time is then set only when one is given.
Result<SoupCookie*> cookie_to_soup(const Cookie& cookie) {
  if (cookie.name.empty()) return fail("Cookie 缺少名称");
  if (cookie.domain.empty()) return fail("Cookie 缺少域名：" + cookie.name);
  const std::string path = cookie.path.empty() ? "/" : cookie.path;
  SoupCookie* soup =
      soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.domain.c_str(), path.c_str(), -1);
  soup_cookie_set_secure(soup, cookie.secure);
  soup_cookie_set_http_only(soup, cookie.http_only);
  if (cookie.expires) {
    // Null for a time outside GDateTime's range; the cookie then keeps no expiry.
    GDateTime* expires = g_date_time_new_from_unix_utc(*cookie.expires);
    if (expires) {
      soup_cookie_set_expires(soup, expires);
      g_date_time_unref(expires);
    }
  }
  return soup;
}

// Strips one leading dot, so ".example.com" and "example.com" compare equal.
std::string_view bare_domain(std::string_view domain) {
  if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
  return domain;
}

}  // namespace

Result<std::vector<Cookie>> read_all_cookies(WebKitCookieManager* manager) {
  if (!manager) return fail("Cookie 存储不可用");
  AsyncWait wait;
  webkit_cookie_manager_get_all_cookies(manager, nullptr, &AsyncWait::ready, &wait);
  GError* error = nullptr;
  GList* list = webkit_cookie_manager_get_all_cookies_finish(manager, wait.wait(), &error);
  if (error) return fail("读取 Cookie 失败：" + take_error_text(error));
  return take_cookie_list(list);
}

Result<std::vector<Cookie>> read_cookies_for_url(WebKitCookieManager* manager, const std::string& url) {
  if (!manager) return fail("Cookie 存储不可用");
  AsyncWait wait;
  webkit_cookie_manager_get_cookies(manager, url.c_str(), nullptr, &AsyncWait::ready, &wait);
  GError* error = nullptr;
  GList* list = webkit_cookie_manager_get_cookies_finish(manager, wait.wait(), &error);
  if (error) return fail("读取 Cookie 失败：" + take_error_text(error));
  return take_cookie_list(list);
}

Status store_cookie(WebKitCookieManager* manager, const Cookie& cookie) {
  if (!manager) return fail("Cookie 存储不可用");
  Result<SoupCookie*> soup = cookie_to_soup(cookie);
  if (!soup) return soup.failure();
  AsyncWait wait;
  webkit_cookie_manager_add_cookie(manager, *soup, nullptr, &AsyncWait::ready, &wait);
  GError* error = nullptr;
  const gboolean stored = webkit_cookie_manager_add_cookie_finish(manager, wait.wait(), &error);
  // Freed before the result is checked, so both the success and the failure path free it.
  soup_cookie_free(*soup);
  if (!stored) return fail("写入 Cookie 失败：" + take_error_text(error));
  return ok_status();
}

Status remove_cookie(WebKitCookieManager* manager, const Cookie& cookie) {
  if (!manager) return fail("Cookie 存储不可用");
  // The cookie deleted is the stored one rather than the argument, so its domain (with or without
  // the dot) and its other fields match what WebKit holds.
  Result<std::vector<Cookie>> stored = read_all_cookies(manager);
  if (!stored) return stored.failure();
  const std::string path = cookie.path.empty() ? "/" : cookie.path;
  // No match is still a success.
  for (const Cookie& candidate : *stored) {
    if (candidate.name != cookie.name || candidate.path != path ||
        bare_domain(candidate.domain) != bare_domain(cookie.domain))
      continue;
    Result<SoupCookie*> soup = cookie_to_soup(candidate);
    if (!soup) return soup.failure();
    AsyncWait wait;
    webkit_cookie_manager_delete_cookie(manager, *soup, nullptr, &AsyncWait::ready, &wait);
    GError* error = nullptr;
    const gboolean deleted = webkit_cookie_manager_delete_cookie_finish(manager, wait.wait(), &error);
    soup_cookie_free(*soup);
    if (!deleted) return fail("删除 Cookie 失败：" + take_error_text(error));
  }
  return ok_status();
}

Status clear_site_data(WebKitWebsiteDataManager* data_manager) {
  if (!data_manager) return fail("网页数据存储不可用");
  AsyncWait wait;
  // A timespan of 0 clears the data whatever its age.
  webkit_website_data_manager_clear(data_manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, &AsyncWait::ready, &wait);
  GError* error = nullptr;
  if (!webkit_website_data_manager_clear_finish(data_manager, wait.wait(), &error)) return fail(take_error_text(error));
  return ok_status();
}

}  // namespace tessaloom::shell
