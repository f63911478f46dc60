/*
 * Turns each request a desktop web view sends into calls of the window's matching observers. The
 * ObservedRequest, with address, method and headers, is built at most once per request, and only
 * when some observer matches, then shared by all of them.
 */
#include "shell/desktop/observed_requests.h"

#include <libsoup/soup.h>

#include <cstdio>
#include <exception>
#include <optional>

#include "shell/desktop/page_address.h"

namespace tessaloom::shell {
namespace {

// A request with no HTTP method is reported as GET; null header names or values become empty
// strings.
ObservedRequest observed_request(const char* uri, WebKitURIRequest* request) {
  ObservedRequest observed;
  observed.url = uri;
  const char* method = webkit_uri_request_get_http_method(request);
  observed.method = method ? method : "GET";
  if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value))
      observed.headers.emplace_back(name ? name : "", value ? value : "");
  }
  return observed;
}

}  // namespace

void notify_observers(const std::vector<WindowObserver>& observers, WebKitURIRequest* request) {
  if (observers.empty() || !request) return;
  const char* uri = webkit_uri_request_get_uri(request);
  if (!uri) return;
  std::optional<ObservedRequest> observed;
  for (const WindowObserver& observer : observers) {
    bool matches = observer.prefixes.empty();
    for (const std::string& prefix : observer.prefixes) matches = matches || starts_with(uri, prefix);
    if (!matches || !observer.fn) continue;
    if (!observed) observed = observed_request(uri, request);
    // Exceptions are caught per observer, so one failing callback neither skips the remaining
    // observers nor propagates to the caller.
    try {
      observer.fn(*observed);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "请求观察回调出错：%s\n", error.what());
    } catch (...) {
      std::fprintf(stderr, "请求观察回调出错\n");
    }
  }
}

}  // namespace tessaloom::shell
