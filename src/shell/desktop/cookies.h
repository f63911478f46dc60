#pragma once
// The web views' cookie store and site data, through WebKit's managers (main thread only: each
// call waits for WebKit's answer while the main loop keeps running).

#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "lib/result.h"
#include "shell/shell.h"

namespace tessaloom::shell {

// `manager` may be null (no store yet): every call then fails.
Result<std::vector<Cookie>> read_all_cookies(WebKitCookieManager* manager);
Result<std::vector<Cookie>> read_cookies_for_url(WebKitCookieManager* manager, const std::string& url);
Status store_cookie(WebKitCookieManager* manager, const Cookie& cookie);
// Deletes every stored cookie with the given name, path and domain (with or without the
// leading dot), whatever its value.
Status remove_cookie(WebKitCookieManager* manager, const Cookie& cookie);

// Every kind of site data WebKit keeps (cookies, local storage, caches and the rest), through
// its data manager, which owns the files while the web views run.
Status clear_site_data(WebKitWebsiteDataManager* data_manager);

}  // namespace tessaloom::shell
