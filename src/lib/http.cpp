#include "lib/http.h"

#include "lib/form_pairs.h"

#include <curl/curl.h>
#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <vector>

#include "lib/utf8.h"

namespace tessaloom {

// What the requests of one client share. Only DNS answers and TLS sessions go into libcurl's
// share object: its connection cache is not safe across threads (the 7.x line corrupts it under
// concurrent use). Open connections live in the easy handles instead; each handle serves one
// request at a time and goes back to the pool with its connections for the next request.
struct HttpClientShared {
  CURLSH* share = nullptr;
  // One lock per kind of shared data.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex idle_mutex;
  std::vector<CURL*> idle;  // handles between requests, most recently used last

  HttpClientShared() = default;
  HttpClientShared(const HttpClientShared&) = delete;
  HttpClientShared& operator=(const HttpClientShared&) = delete;
  ~HttpClientShared() {
    // The handles first: a share still used by a handle is not released.
    for (CURL* handle : idle) curl_easy_cleanup(handle);
    if (share) curl_share_cleanup(share);
  }
};

namespace {

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower_ascii(x) == lower_ascii(y); });
}

// ---- client -------------------------------------------------------------------------------

CURLcode global_init_status() {
  static const CURLcode status = curl_global_init(CURL_GLOBAL_DEFAULT);
  return status;
}

void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<HttpClientShared*>(user)->locks[data].lock();
}

void share_unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<HttpClientShared*>(user)->locks[data].unlock();
}

// ---- request ------------------------------------------------------------------------------

struct CurlSlist {
  curl_slist* list = nullptr;
  ~CurlSlist() { curl_slist_free_all(list); }
  bool append(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) return false;
    list = next;
    return true;
  }
};

// Idle handles kept per client: enough for the requests that usually run together (an archive
// run, QR polls, a page of previews); a handle beyond them is closed with its connections.
constexpr std::size_t kMaxIdleHandles = 8;

// A handle taken from the client's pool (or a new one) for the length of one request. On return
// its options are reset, so nothing points at the finished request any more, while its open
// connections stay for the next one.
class PooledHandle {
 public:
  explicit PooledHandle(HttpClientShared& shared) : shared_(shared) {
    {
      std::lock_guard lock(shared_.idle_mutex);
      if (!shared_.idle.empty()) {
        handle_ = shared_.idle.back();
        shared_.idle.pop_back();
      }
    }
    if (!handle_) handle_ = curl_easy_init();
  }
  ~PooledHandle() {
    if (!handle_) return;
    curl_easy_reset(handle_);
    {
      std::lock_guard lock(shared_.idle_mutex);
      if (shared_.idle.size() < kMaxIdleHandles) {
        shared_.idle.push_back(handle_);
        return;
      }
    }
    curl_easy_cleanup(handle_);
  }
  PooledHandle(const PooledHandle&) = delete;
  PooledHandle& operator=(const PooledHandle&) = delete;

  CURL* get() const { return handle_; }

 private:
  HttpClientShared& shared_;
  CURL* handle_ = nullptr;
};

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_token_char); }

bool is_clean_value(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool valid_http_url(const std::string& url) {
  CURLU* parsed = curl_url();
  if (!parsed) return false;
  bool ok = false;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      const std::string_view s(scheme);
      ok = (s == "http" || s == "https") && host[0] != '\0';
    }
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(parsed);
  return ok;
}

// What the header callback has seen of the answer currently arriving. A redirect that is
// followed and any 1xx interim answer start over, so at the end this describes the final answer.
struct Receiving {
  bool follow_redirects = false;
  const HttpBodySink* sink = nullptr;  // when set, the body goes there instead of into `body`
  bool reads_body = true;              // false for HEAD
  std::uint64_t max_body_bytes = 0;
  bool stopped_by_sink = false;
  bool too_large = false;
  std::uint64_t received = 0;
  int status = 0;
  std::vector<HttpHeader> headers;
  std::string body;
  bool head_complete = false;
  bool head_is_final = false;  // complete, and not an interim answer curl moves past
};

bool followed_by_curl(const Receiving& r) {
  if (r.status >= 100 && r.status < 200) return true;
  if (!r.follow_redirects || r.status < 300 || r.status >= 400 || r.status == 304) return false;
  return std::any_of(r.headers.begin(), r.headers.end(),
                     [](const HttpHeader& h) { return same_name(h.name, "Location"); });
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& r = *static_cast<Receiving*>(user);
  const size_t length = size * count;
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    // A new status line: a new answer (after a 1xx, or the target of a followed redirect).
    Receiving next;
    next.follow_redirects = r.follow_redirects;
    next.sink = r.sink;
    next.reads_body = r.reads_body;
    next.max_body_bytes = r.max_body_bytes;
    r = std::move(next);
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      int code = 0;
      for (size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        code = code * 10 + (line[i] - '0');
      r.status = code;
    }
    return length;
  }
  if (r.head_complete) return length;  // trailers after a chunked body are not part of the head
  const std::string_view content = trim_ascii(line);
  if (content.empty()) {
    r.head_complete = true;
    r.head_is_final = !followed_by_curl(r);
    if (!r.head_is_final) return length;
    HttpResponse head;
    head.status = r.status;
    head.headers = r.headers;
    if (r.sink && r.sink->on_head && !r.sink->on_head(head)) {
      r.stopped_by_sink = true;
      return 0;  // ends the transfer
    }
    if (r.reads_body && r.status != 204 && r.status != 304) {
      if (const auto declared = declared_body_length(head); declared && *declared > r.max_body_bytes) {
        r.too_large = true;
        return 0;  // ends the transfer before any of the body is read
      }
    }
    return length;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !r.headers.empty()) {
    // Obsolete line folding: the line continues the previous value.
    auto& value = r.headers.back().value;
    if (!value.empty()) value += ' ';
    value += content;
    return length;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  r.headers.push_back(
      {std::string(trim_ascii(line.substr(0, colon))), std::string(trim_ascii(line.substr(colon + 1)))});
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& r = *static_cast<Receiving*>(user);
  if (size * count > r.max_body_bytes - r.received) {
    r.too_large = true;
    return 0;  // ends the transfer
  }
  r.received += size * count;
  if (r.sink) {
    if (r.sink->on_body && !r.sink->on_body(std::string_view(data, size * count))) {
      r.stopped_by_sink = true;
      return 0;  // ends the transfer
    }
    return size * count;
  }
  r.body.append(data, size * count);
  return size * count;
}

// Failures that happen while the connection is set up: name resolution, the TCP connect, the
// proxy (its tunnel included) and the TLS handshake with its certificate checks.
bool fails_while_connecting(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED: return true;
    default: return false;
  }
}

// `tunnel_refused`: the proxy answered the tunnel request with an error status.
HttpFailure transfer_failure(CURLcode code, const char* error_buffer, bool tunnel_refused = false) {
  HttpFailureKind kind = HttpFailureKind::Transport;
  const char* lead = "网络传输失败";
  if (code == CURLE_OPERATION_TIMEDOUT) {
    kind = HttpFailureKind::Timeout;
    lead = "请求超时";
  } else if (tunnel_refused || fails_while_connecting(code)) {
    kind = HttpFailureKind::Connect;
    lead = "连接失败";
  }
  std::string detail(trim_ascii(error_buffer));
  if (detail.empty()) detail = curl_easy_strerror(code);
  return HttpFailure{kind, std::string(lead) + ": " + detail};
}

HttpFailure setup_failure(std::string text) { return HttpFailure{HttpFailureKind::Transport, std::move(text)}; }

}  // namespace

Result<HttpClient> build_http_client(HttpClientSettings settings) {
  if (const CURLcode status = global_init_status(); status != CURLE_OK)
    return fail(std::string("网络组件初始化失败: ") + curl_easy_strerror(status));
  auto shared = std::make_shared<HttpClientShared>();
  shared->share = curl_share_init();
  if (!shared->share) return fail("网络组件初始化失败: curl_share_init failed");
  for (const curl_lock_data data : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    if (const CURLSHcode status = curl_share_setopt(shared->share, CURLSHOPT_SHARE, data); status != CURLSHE_OK)
      return fail(std::string("网络组件初始化失败: ") + curl_share_strerror(status));
  }
  CURLSHcode status = curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, share_lock);
  if (status == CURLSHE_OK) status = curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, share_unlock);
  if (status == CURLSHE_OK) status = curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get());
  if (status != CURLSHE_OK) return fail(std::string("网络组件初始化失败: ") + curl_share_strerror(status));
  return HttpClient{settings, std::move(shared)};
}

namespace {

Result<HttpResponse, HttpFailure> send_request(const HttpClient& client, const HttpRequest& request,
                                               const HttpBodySink* sink) {
  if (!valid_http_url(request.url)) return HttpFailure{HttpFailureKind::InvalidUrl, "无效的请求地址：" + request.url};
  if (!is_token(request.method)) return setup_failure("无效的请求方法");
  // The pool and the share outlive the request even if the caller lets go of the client.
  const std::shared_ptr<HttpClientShared> shared = client.shared;
  if (!shared || !shared->share) return setup_failure("网络传输失败: 客户端未初始化");

  // The caller's headers, in order. "Name;" is libcurl's way of sending a header with an empty
  // value ("Name:" alone would remove a header). Values are never echoed into error texts:
  // they carry cookies.
  CurlSlist headers;
  bool has_accept = false, has_accept_encoding = false, has_content_type = false, has_expect = false;
  for (const auto& header : request.headers) {
    if (!is_token(header.name)) return setup_failure("请求头名称无效，已拒绝发送");
    if (!is_clean_value(header.value))
      return setup_failure("请求头 " + header.name + " 的值含有回车、换行或空字符，已拒绝发送");
    has_accept |= same_name(header.name, "Accept");
    has_accept_encoding |= same_name(header.name, "Accept-Encoding");
    has_content_type |= same_name(header.name, "Content-Type");
    has_expect |= same_name(header.name, "Expect");
    const std::string_view value = trim_ascii(header.value);
    if (!headers.append(value.empty() ? header.name + ";" : header.name + ": " + std::string(value)))
      return setup_failure("内存不足");
  }

  // libcurl would put its own "Accept: */*" right after Host; the client's default goes after
  // the caller's headers instead, and a custom Accept keeps libcurl's away.
  if (!has_accept && !headers.append("Accept: */*")) return setup_failure("内存不足");

  const bool is_get = request.method == "GET";
  const bool is_head = request.method == "HEAD";
  const bool sends_body = !is_get && !is_head && (request.method == "POST" || !request.body.empty());
  if (sends_body) {
    // libcurl would add its own Content-Type and, for large bodies, "Expect: 100-continue".
    if (!has_content_type && !headers.append("Content-Type:")) return setup_failure("内存不足");
    if (!has_expect && !headers.append("Expect:")) return setup_failure("内存不足");
  }

  char error_buffer[CURL_ERROR_SIZE] = {};
  Receiving receiving;
  receiving.follow_redirects = client.settings.max_redirects > 0;
  receiving.sink = sink;
  receiving.reads_body = !is_head;
  receiving.max_body_bytes = client.settings.max_body_bytes;
  PooledHandle easy(*shared);  // reset before the buffers above go away
  if (!easy.get()) return setup_failure("网络传输失败: curl_easy_init failed");
  CURL* h = easy.get();

  CURLcode set = CURLE_OK;
  auto opt = [&](CURLoption option, auto value) {
    if (set == CURLE_OK) set = curl_easy_setopt(h, option, value);
  };
  opt(CURLOPT_ERRORBUFFER, error_buffer);
  opt(CURLOPT_SHARE, shared->share);
  opt(CURLOPT_URL, request.url.c_str());
  opt(CURLOPT_PROTOCOLS_STR, "http,https");
  opt(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // HTTP/1.1 keeps header names and order on the wire exactly as given.
  opt(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  opt(CURLOPT_NOSIGNAL, 1L);
  // A proxy's answer to the tunnel request is not the answer.
  opt(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  opt(CURLOPT_SSL_VERIFYPEER, 1L);
  opt(CURLOPT_SSL_VERIFYHOST, 2L);
  opt(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(client.settings.connect_timeout.count()));
  opt(CURLOPT_TIMEOUT_MS, static_cast<long>(client.settings.total_timeout.count()));
  if (client.settings.max_redirects > 0) {
    opt(CURLOPT_FOLLOWLOCATION, 1L);
    opt(CURLOPT_MAXREDIRS, client.settings.max_redirects);
  } else {
    opt(CURLOPT_FOLLOWLOCATION, 0L);
  }
  // Content decoding only when the caller asked for an encoding. libcurl then sends the caller's
  // Accept-Encoding header alone (it adds none of its own when one is in the list) and decodes
  // gzip, deflate, br and zstd bodies; Content-Encoding stays in the answer's headers as received.
  if (has_accept_encoding) opt(CURLOPT_ACCEPT_ENCODING, "");
  opt(CURLOPT_HTTPHEADER, headers.list);
  opt(CURLOPT_HEADERFUNCTION, on_header);
  opt(CURLOPT_HEADERDATA, &receiving);
  opt(CURLOPT_WRITEFUNCTION, on_body);
  opt(CURLOPT_WRITEDATA, &receiving);
  if (is_get) {
    opt(CURLOPT_HTTPGET, 1L);
  } else if (is_head) {
    opt(CURLOPT_NOBODY, 1L);
  } else {
    if (request.method != "POST") opt(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (sends_body) {
      opt(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      opt(CURLOPT_POSTFIELDS, request.body.c_str());
    }
  }
  if (set != CURLE_OK) return transfer_failure(set, error_buffer);

  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK && !receiving.head_is_final) {
    long tunnel_status = 0;
    const bool tunnel_refused = curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &tunnel_status) == CURLE_OK &&
                                tunnel_status != 0 && (tunnel_status < 200 || tunnel_status > 299);
    return transfer_failure(code, error_buffer, tunnel_refused);
  }

  HttpResponse response;
  long status = 0;
  if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status == 0) status = receiving.status;
  response.status = static_cast<int>(status);
  response.headers = std::move(receiving.headers);
  response.body = std::move(receiving.body);
  if (receiving.too_large)
    response.body_failure = HttpFailure{HttpFailureKind::BodyTooLarge, body_too_large_text(receiving.max_body_bytes)};
  else if (code != CURLE_OK && !receiving.stopped_by_sink) response.body_failure = transfer_failure(code, error_buffer);
  return response;
}

}  // namespace

Result<HttpResponse, HttpFailure> http_send(const HttpClient& client, const HttpRequest& request) {
  return send_request(client, request, nullptr);
}

Result<HttpResponse, HttpFailure> http_send_streaming(const HttpClient& client, const HttpRequest& request,
                                                      const HttpBodySink& sink) {
  return send_request(client, request, &sink);
}

// ---- answers ------------------------------------------------------------------------------

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers)
    if (same_name(h.name, name)) return h.value;
  return std::nullopt;
}

std::optional<std::uint64_t> declared_body_length(const HttpResponse& head) {
  if (head.header("Transfer-Encoding")) return std::nullopt;
  const auto value = head.header("Content-Length");
  if (!value || value->empty() || value->size() > 19) return std::nullopt;
  if (!std::all_of(value->begin(), value->end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return std::stoull(*value);
}

std::string body_too_large_text(std::uint64_t max_body_bytes) {
  constexpr std::uint64_t kMegabyte = 1'048'576;
  const std::string size = max_body_bytes != 0 && max_body_bytes % kMegabyte == 0
                               ? std::to_string(max_body_bytes / kMegabyte) + " MB"
                               : std::to_string(max_body_bytes) + " 字节";
  return "响应体超过上限（" + size + "），已停止接收";
}

std::vector<std::string> HttpResponse::header_values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& h : headers)
    if (same_name(h.name, name)) values.push_back(h.value);
  return values;
}

std::string http_status_text(int status) {
  static constexpr std::pair<int, const char*> kReasons[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {306, "Switch Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [code, reason] : kReasons)
    if (code == status) return std::to_string(status) + " " + reason;
  return std::to_string(status) + " <unknown status code>";
}

// ---- forms --------------------------------------------------------------------------------

std::string url_with_query(const std::string& base, const FormPairs& pairs) {
  if (pairs.empty()) return base;
  std::string url = base;
  if (url.find('?') == std::string::npos) url.push_back('?');
  else if (url.back() != '?' && url.back() != '&') url.push_back('&');
  return url + serialize_form_pairs(pairs);
}

// ---- text ---------------------------------------------------------------------------------

namespace {

// The charset parameter of a Content-Type, lower-cased; "" when there is none.
std::string charset_of(std::string_view content_type) {
  size_t i = content_type.find(';');
  while (i != std::string_view::npos && i < content_type.size()) {
    ++i;  // past the ';'
    const size_t name_end = content_type.find_first_of("=;", i);
    if (name_end == std::string_view::npos) break;
    if (content_type[name_end] == ';') {
      i = name_end;
      continue;
    }
    const std::string_view name = trim_ascii(content_type.substr(i, name_end - i));
    i = name_end + 1;
    while (i < content_type.size() && (content_type[i] == ' ' || content_type[i] == '\t')) ++i;
    std::string value;
    if (i < content_type.size() && content_type[i] == '"') {
      for (++i; i < content_type.size() && content_type[i] != '"'; ++i) {
        if (content_type[i] == '\\' && i + 1 < content_type.size()) ++i;
        value.push_back(content_type[i]);
      }
      i = content_type.find(';', i);
    } else {
      const size_t end = content_type.find(';', i);
      value = std::string(trim_ascii(content_type.substr(i, end == std::string_view::npos ? end : end - i)));
      i = end;
    }
    if (same_name(name, "charset")) {
      std::transform(value.begin(), value.end(), value.begin(), lower_ascii);
      return std::string(trim_ascii(value));
    }
  }
  return "";
}

// The name glibc's iconv knows the label by; "" for UTF-8 and for labels that cannot be used.
std::string iconv_name(std::string_view label) {
  static constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
      {"utf-8", ""},
      {"utf8", ""},
      {"unicode-1-1-utf-8", ""},
      {"gbk", "GB18030"},
      {"gb2312", "GB18030"},
      {"gb_2312", "GB18030"},
      {"gb_2312-80", "GB18030"},
      {"x-gbk", "GB18030"},
      {"cp936", "GB18030"},
      {"csgb2312", "GB18030"},
      {"chinese", "GB18030"},
      {"iso-ir-58", "GB18030"},
      {"utf-16", "UTF-16LE"},
      {"unicode", "UTF-16LE"},
      {"x-sjis", "SHIFT_JIS"},
      {"ms_kanji", "SHIFT_JIS"},
  };
  for (const auto& [alias, name] : kAliases)
    if (label == alias) return std::string(name);
  // Anything else goes to iconv as is, if it looks like a charset name at all.
  const bool plausible = !label.empty() && label.size() <= 40 && std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':';
  });
  return plausible ? std::string(label) : "";
}

// Converts with iconv; nullopt when iconv does not know the charset. Bad input becomes U+FFFD.
std::optional<std::string> iconv_to_utf8(std::string_view bytes, const std::string& from) {
  iconv_t cd = iconv_open("UTF-8", from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // A bad unit is skipped whole in the wide encodings so the rest stays aligned.
  std::string lower = from;
  std::transform(lower.begin(), lower.end(), lower.begin(), lower_ascii);
  const size_t unit = lower.starts_with("utf-16") || lower.starts_with("ucs-2")   ? 2
                      : lower.starts_with("utf-32") || lower.starts_with("ucs-4") ? 4
                                                                                  : 1;
  std::string out;
  char buffer[4096];
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  while (in_left > 0) {
    char* dst = buffer;
    size_t dst_left = sizeof buffer;
    const size_t done = iconv(cd, &in, &in_left, &dst, &dst_left);
    const int error = errno;
    out.append(buffer, dst);
    if (done != static_cast<size_t>(-1) || error == E2BIG) continue;
    out += "\xEF\xBF\xBD";
    if (error != EILSEQ) break;  // EINVAL: the input ends inside a character
    const size_t skip = std::min(unit, in_left);
    in += skip;
    in_left -= skip;
  }
  char* dst = buffer;
  size_t dst_left = sizeof buffer;
  iconv(cd, nullptr, nullptr, &dst, &dst_left);  // the closing shift sequence, if any
  out.append(buffer, dst);
  iconv_close(cd);
  return out;
}

}  // namespace

std::string decode_text(std::string_view bytes, std::string_view content_type) {
  std::string from;
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    return utf8_lossy(bytes.substr(3));
  } else if (bytes.starts_with("\xFF\xFE")) {
    from = "UTF-16LE";
    bytes.remove_prefix(2);
  } else if (bytes.starts_with("\xFE\xFF")) {
    from = "UTF-16BE";
    bytes.remove_prefix(2);
  } else {
    from = iconv_name(charset_of(content_type));
  }
  // iconv's output is checked as well: glibc's UCS-4 and wchar_t converters write code points
  // above U+10FFFF as four-byte sequences that are no UTF-8.
  if (!from.empty())
    if (auto text = iconv_to_utf8(bytes, from)) return utf8_lossy(*text);
  return utf8_lossy(bytes);
}

std::string response_text(const HttpResponse& response) {
  return decode_text(response.body, response.header("Content-Type").value_or(""));
}

bool is_success_status(int status) { return status >= 200 && status <= 299; }

}  // namespace tessaloom
