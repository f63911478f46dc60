#pragma once
// The program's one HTTP layer (libcurl): explicit headers in the caller's order, redirects off
// or limited, connect and total time-outs, TLS verification on, no cookie store.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/form_pairs.h"
#include "lib/result.h"

namespace tessaloom {

// The body limit of a client that names none.
inline constexpr std::uint64_t kDefaultMaxBodyBytes = 16 * 1'048'576;

struct HttpClientSettings {
  long max_redirects = 0;  // 0: a 3xx answer comes back unchanged
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::milliseconds total_timeout{35'000};
  // The longest body of an answer, decoded: an answer that declares a longer one is ended before
  // its body is read, and one whose body grows past it is ended there. Either way the answer
  // comes back with a body_failure of kind BodyTooLarge.
  std::uint64_t max_body_bytes = kDefaultMaxBodyBytes;
};

struct HttpClientShared;  // DNS and TLS-session caches and idle connections of one client

// A shareable client handle; cheap to copy, safe to use from many threads at once.
struct HttpClient {
  HttpClientSettings settings;
  std::shared_ptr<HttpClientShared> shared;
};

Result<HttpClient> build_http_client(HttpClientSettings settings = {});

struct HttpHeader {
  std::string name;
  std::string value;
};

// On the wire (HTTP/1.1) the request carries libcurl's Host, then the caller's headers in order,
// then "Accept: */*" unless the caller gives an Accept. Nothing else is added beyond
// Content-Length for a body: no User-Agent, no Content-Type, no Expect. A name must be an
// HTTP token and a value must not hold CR, LF or NUL; such a request is refused, not sent.
// When the headers include Accept-Encoding, the body comes back decoded (gzip, deflate, br, zstd)
// while the answer's headers still show the Content-Encoding it arrived with.
struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;  // sent in this order, exactly; an empty value is still sent
  std::string body;
};

enum class HttpFailureKind { InvalidUrl, Timeout, Connect, Transport, BodyTooLarge };

struct HttpFailure {
  HttpFailureKind kind;
  std::string text;  // the client's own error text
};

// A 2xx status.
bool is_success_status(int status);

// The text of a body_failure of kind BodyTooLarge: "响应体超过上限（16 MB），已停止接收" (sizes that
// are no whole number of MB in bytes: "（1000 字节）").
std::string body_too_large_text(std::uint64_t max_body_bytes);

struct HttpResponse {
  int status = 0;
  std::vector<HttpHeader> headers;  // in arrival order, repeated names kept
  std::string body;
  // Set when the head arrived but reading the body failed (body then holds what arrived).
  std::optional<HttpFailure> body_failure;

  // The first header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> header_values(std::string_view name) const;
};

// The exact body length the answer declares (Content-Length without a transfer coding), if any.
std::optional<std::uint64_t> declared_body_length(const HttpResponse& head);

// Sends the request. A failure means no answer arrived (nothing sent, connection failed, time
// out before the head); an answer whose body failed comes back with body_failure set. The body
// is held whole, so it is never longer than the client's max_body_bytes.
Result<HttpResponse, HttpFailure> http_send(const HttpClient& client, const HttpRequest& request);

// Where a streamed answer goes: its head once, then its body piece by piece as it arrives.
struct HttpBodySink {
  // Called with the final answer's status and headers (its body empty); false ends the transfer
  // before any of the body is read.
  std::function<bool(const HttpResponse& head)> on_head;
  // Called with each piece of the body; false ends the transfer there.
  std::function<bool(std::string_view piece)> on_body;
};

// Like http_send, but the body goes to the sink instead of into the answer, so a large body is
// never held whole. A transfer that the sink ended is no failure: the answer comes back with the
// head (body empty, no body_failure); the caller knows why it stopped. The client's body limit
// holds here too; the sink sees the head before the declared length is checked against it.
Result<HttpResponse, HttpFailure> http_send_streaming(const HttpClient& client, const HttpRequest& request,
                                                      const HttpBodySink& sink);

// "503 Service Unavailable", "200 OK", or the code and "<unknown status code>".
std::string http_status_text(int status);

// base + "?" + the form-encoded pairs ("&" when base has a query already); base unchanged when
// there are none.
std::string url_with_query(const std::string& base, const FormPairs& pairs);

// The body as text, decoded by the charset of its Content-Type (UTF-8 when none; a BOM wins),
// invalid bytes replaced.
std::string response_text(const HttpResponse& response);
std::string decode_text(std::string_view bytes, std::string_view content_type);

}  // namespace tessaloom
