/*
 * Tests the HTTP client end to end against local servers. RawHttpServer replays scripted byte
 * replies and records exactly what arrived, and FakeQzoneServer routes requests by host label and
 * path. Each test builds a client from settings, sends an HttpRequest through http_send or
 * http_send_streaming, and checks either the answer (status, ordered headers, body and an optional
 * body_failure) or the failure kind and text. A head that arrives before a broken or oversized
 * body is still an answer, with the trouble recorded in body_failure, while connect, timeout,
 * transport and URL problems fail the whole call. The form-encoding, query, status-text and
 * charset-decoding helpers are checked the same way.
 */
#include "lib/http.h"
#include "lib/form_pairs.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "support/fake_qzone_server.h"
#include "support/raw_http_server.h"

namespace tessaloom {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::body_of;
using testing::chunked_reply;
using testing::head_lines;
using testing::RawHttpServer;

// An empty-bodied 200 for the cases where only the request head the server received matters.
const std::string kOkEmpty = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

// Throws with the builder's own message, so bad settings abort the test instead of reaching the
// dereference below.
HttpClient client_with(HttpClientSettings settings = {}) {
  auto client = build_http_client(settings);
  if (!client) throw std::runtime_error(client.error());
  return *client;
}

// 300 ms bounds the refused-connection and silent-server tests, so each finishes well inside the 3
// s that the timeout test allows.
HttpClientSettings short_timeouts() {
  HttpClientSettings settings;
  settings.connect_timeout = 300ms;
  settings.total_timeout = 300ms;
  return settings;
}

// Each case compares the whole request head line by line, so any header the client adds, drops,
// reorders or re-cases shows up as a mismatch.
TEST(HttpRequestHead, CarriesExactlyTheCallersHeadersInOrder) {
  struct Case {
    const char* what;
    HttpRequest request;
    std::vector<std::string> lines;  // "{host}" stands for 127.0.0.1:port
  };
  // 1024 * 1024 + 1 = 1048577 bytes, the Content-Length the large-POST case expects; that case's
  // expected head holds no Expect line.
  const std::string big(1024 * 1024 + 1, 'x');
  const std::vector<Case> cases = {
      {"order, exact values, an empty value, libcurl's Host, the default Accept after the caller's",
       {"GET", "/page?x=1", {{"X-Second", "2"}, {"x-first", "1"}, {"X-Empty", ""}, {"Cookie", "uin=o1; skey=@a b"}}, ""},
       {"GET /page?x=1 HTTP/1.1", "Host: {host}", "X-Second: 2", "x-first: 1", "X-Empty:", "Cookie: uin=o1; skey=@a b",
        "Accept: */*"}},
      {"the caller's own Accept and User-Agent replace nothing else",
       {"GET", "/", {{"User-Agent", "Tessaloom"}, {"Accept", "text/html"}}, ""},
       {"GET / HTTP/1.1", "Host: {host}", "User-Agent: Tessaloom", "Accept: text/html"}},
      {"the caller's Accept-Encoding is sent once, in its place",
       {"GET", "/", {{"X-A", "1"}, {"Accept-Encoding", "gzip, deflate"}, {"X-B", "2"}}, ""},
       {"GET / HTTP/1.1", "Host: {host}", "X-A: 1", "Accept-Encoding: gzip, deflate", "X-B: 2", "Accept: */*"}},
      {"a POST gets Content-Length and no libcurl Content-Type",
       {"POST", "/submit", {{"X-A", "1"}}, "a=1&b=2"},
       {"POST /submit HTTP/1.1", "Host: {host}", "X-A: 1", "Accept: */*", "Content-Length: 7"}},
      {"a large POST body is sent without Expect: 100-continue",
       {"POST", "/big", {{"Content-Type", "text/plain"}}, big},
       {"POST /big HTTP/1.1", "Host: {host}", "Content-Type: text/plain", "Accept: */*", "Content-Length: 1048577"}},
      {"another method with a body",
       {"PUT", "/put", {{"Content-Type", "application/json"}}, "{}"},
       {"PUT /put HTTP/1.1", "Host: {host}", "Content-Type: application/json", "Accept: */*", "Content-Length: 2"}},
      {"an Accept in any letter case keeps the default away",
       {"GET", "/", {{"accept", "image/png"}, {"X-A", "1"}}, ""},
       {"GET / HTTP/1.1", "Host: {host}", "accept: image/png", "X-A: 1"}},
  };
  // Each case gets its own server with one scripted reply, so requests() holds exactly that case's
  // request.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawHttpServer server({{kOkEmpty}});
    HttpRequest request = c.request;
    request.url = server.url(request.url);
    // A fresh client per case keeps any connection from one case out of the next.
    auto response = http_send(client_with(), request);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 200);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    std::vector<std::string> expected = c.lines;
    for (auto& line : expected)
      if (line == "Host: {host}") line = "Host: 127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(head_lines(requests[0]), expected);
    // The body must arrive byte for byte, including the 1048577-byte one.
    EXPECT_EQ(body_of(requests[0]), c.request.body);
  }
}

TEST(HttpAnswer, RedirectComesBackUnfollowedWithEveryHeaderInOrder) {
  // Location points at port 1 on loopback, so following it could not produce this 302 with its
  // "moved" body.
  RawHttpServer server(
      {{"HTTP/1.1 302 Found\r\n"
        "Set-Cookie: a=1; Path=/\r\n"
        "Location: http://127.0.0.1:1/elsewhere\r\n"
        "set-cookie: b=2\r\n"
        "Content-Length: 5\r\n\r\nmoved"}});
  auto response = http_send(client_with(), {"GET", server.url("/login"), {}, ""});
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 302);
  // header() and header_values() match names in any letter case, and header_values returns every
  // match in arrival order.
  EXPECT_EQ(response->header("location"), "http://127.0.0.1:1/elsewhere");
  EXPECT_EQ(response->header_values("SET-COOKIE"), (std::vector<std::string>{"a=1; Path=/", "b=2"}));
  // All four headers are kept in arrival order with the name spelled as sent: index 2 stays
  // lowercase.
  ASSERT_EQ(response->headers.size(), 4u);
  EXPECT_EQ(response->headers[2].name, "set-cookie");
  EXPECT_EQ(response->body, "moved");
  EXPECT_FALSE(response->body_failure);
  EXPECT_EQ(server.requests().size(), 1u);
}

// With max_redirects set, the client follows the Location to another host, and the answer holds
// only the last hop's headers, so the hop's Set-Cookie is gone.
TEST(HttpAnswer, RedirectIsFollowedWhenAllowedAndOnlyTheFinalHeadIsKept) {
  testing::FakeQzoneServer server;
  const std::string base = "http://h5.localhost:" + std::to_string(server.port());
  // Routes are registered per host label, so h5 and user reach different handlers on the same
  // port.
  server.route("GET", "h5", "/old", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Set-Cookie", "hop=1");
    res.set_header("Location", "http://user.localhost:" + std::to_string(server.port()) + "/new");
  });
  server.route("GET", "user", "/new",
               [](const httplib::Request&, httplib::Response& res) { res.set_content("arrived", "text/plain"); });
  HttpClientSettings settings;
  settings.max_redirects = 2;
  auto response = http_send(client_with(settings), {"GET", base + "/old", {}, ""});
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "arrived");
  EXPECT_TRUE(response->header_values("Set-Cookie").empty());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The second request reached user.localhost, which shows the Location's host was used.
  EXPECT_EQ(requests[1].host, "user.localhost");
}

TEST(HttpAnswer, TooManyRedirectsIsAFailure) {
  const std::string loop = "HTTP/1.1 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n";
  // Three looping replies are scripted, but max_redirects of 1 allows a single follow, so the
  // second 302 ends the call as a Transport failure rather than an answer.
  RawHttpServer server({{loop}, {loop}, {loop}});
  HttpClientSettings settings;
  settings.max_redirects = 1;
  auto response = http_send(client_with(settings), {"GET", server.url(), {}, ""});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.failure().kind, HttpFailureKind::Transport);
}

// A 5xx status is an answer like any other, with its body and no body_failure.
TEST(HttpAnswer, ErrorStatusIsAnAnswer) {
  RawHttpServer server({{"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\n\r\noops"}});
  auto response = http_send(client_with(), {"GET", server.url(), {}, ""});
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 500);
  EXPECT_EQ(response->body, "oops");
  EXPECT_FALSE(response->body_failure);
}

TEST(HttpAnswer, BodyIsDecodedOnlyWhenTheCallerAskedForAnEncoding) {
  // The s suffix gives the string its full length so the embedded zero bytes stay: 27 + 3 = 30
  // bytes, the Content-Length declared below.
  const std::string gzipped =
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff\xcb\x48\xcd\xc9\xc9\x57\x48\xaf\xca\x2c\x00\x00\x19\x6a\xd2\xdf\x0a"
      "\x00\x00\x00"s;
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 30\r\n\r\n" + gzipped;
  // The same reply is scripted twice: once for a request that names an encoding and once for one
  // that does not.
  RawHttpServer server({{answer}, {answer}});
  auto asked = http_send(client_with(), {"GET", server.url(), {{"Accept-Encoding", "gzip"}}, ""});
  ASSERT_TRUE(asked) << asked.error();
  EXPECT_EQ(asked->body, "hello gzip");
  // The decoded answer still reports Content-Encoding, so callers can see what was on the wire.
  EXPECT_EQ(asked->header("Content-Encoding"), "gzip");
  auto not_asked = http_send(client_with(), {"GET", server.url(), {}, ""});
  ASSERT_TRUE(not_asked) << not_asked.error();
  // Without Accept-Encoding from the caller, the compressed bytes come back untouched.
  EXPECT_EQ(not_asked->body, gzipped);
}

// A refused connection is a Connect failure, its text begins with the connect prefix, and the
// cookie value from the request never appears in it.
TEST(HttpFailures, ConnectionRefusedIsAConnectFailure) {
  // A bound socket that does not listen refuses connections.
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Port 0 in the address lets bind pick a free port, which getsockname then reads back into the
  // URL.
  ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  // The socket is closed only after the call, so the port stays bound and refusing for the whole
  // request.
  auto response = http_send(client_with(short_timeouts()), {"GET", url, {{"Cookie", "skey=secret"}}, ""});
  ::close(socket);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.failure().kind, HttpFailureKind::Connect);
  EXPECT_TRUE(response.error().starts_with("连接失败: ")) << response.error();
  EXPECT_EQ(response.error().find("secret"), std::string::npos);
}

// Restores an environment variable when the test ends.
struct ScopedEnv {
  std::string name;
  std::optional<std::string> saved;
  // Any current value is saved before it is overwritten.
  ScopedEnv(std::string n, const std::string& value) : name(std::move(n)) {
    if (const char* old = std::getenv(name.c_str())) saved = old;
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    // Puts back the saved value, or removes the variable when there was none, so later tests see
    // the environment as before.
    if (saved) ::setenv(name.c_str(), saved->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
};

// A failed TLS handshake and a refused proxy tunnel both end as Connect failures, before any
// request head is sent.
TEST(HttpFailures, TlsAndProxyFailuresHappenWhileConnecting) {
  // A plain-text server answering a TLS greeting: the handshake fails.
  {
    RawHttpServer server({{"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", RawHttpServer::Then::Close, true}});
    const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
    auto response = http_send(client_with(), {"GET", url, {{"Cookie", "skey=secret"}}, ""});
    ASSERT_FALSE(response);
    EXPECT_EQ(response.failure().kind, HttpFailureKind::Connect);
    EXPECT_TRUE(response.error().starts_with("连接失败: ")) << response.error();
    ASSERT_EQ(server.requests().size(), 1u);
    // The server captured only the opening handshake bytes, so the cookie, which belongs to the
    // request head, never reached it.
    EXPECT_EQ(server.requests()[0].substr(0, 1), "\x16") << "a TLS handshake record";
    EXPECT_EQ(server.requests()[0].find("secret"), std::string::npos);
  }
  // A proxy that refuses the tunnel.
  {
    RawHttpServer proxy({{"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", RawHttpServer::Then::Close}});
    // Points https_proxy at the local server for this block only; the CONNECT it receives shows
    // the client took the proxy from the environment.
    const ScopedEnv env("https_proxy", proxy.origin());
    auto response = http_send(client_with(), {"GET", "https://h5.localhost:9/", {}, ""});
    ASSERT_FALSE(response);
    EXPECT_EQ(response.failure().kind, HttpFailureKind::Connect);
    EXPECT_TRUE(response.error().starts_with("连接失败: ")) << response.error();
    ASSERT_EQ(proxy.requests().size(), 1u);
    // The tunnel request names the target host and port, not the proxy's.
    EXPECT_TRUE(proxy.requests()[0].starts_with("CONNECT h5.localhost:9 ")) << proxy.requests()[0];
  }
}

TEST(HttpFailures, NoHeadBeforeTheTimeOutIsATimeoutFailure) {
  // Sends nothing and holds the connection open, so only the client's total timeout can end the
  // call.
  RawHttpServer server({{"", RawHttpServer::Then::WaitForClientToHangUp}});
  const auto start = std::chrono::steady_clock::now();
  auto response = http_send(client_with(short_timeouts()), {"GET", server.url(), {}, ""});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.failure().kind, HttpFailureKind::Timeout);
  EXPECT_TRUE(response.error().starts_with("请求超时: ")) << response.error();
  // A Timeout failure well under 3 s shows the 300 ms limit was applied.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

// Once the head has arrived, the call succeeds; a body that breaks off keeps the bytes read so far
// and reports the kind and text in body_failure.
TEST(HttpFailures, HeadThenBrokenBodyIsAnAnswerWithABodyFailure) {
  struct Case {
    const char* what;
    RawHttpServer::Reply reply;
    HttpFailureKind kind;
    const char* lead;
  };
  // Declares 100 bytes but sends only "abc", so the body is always cut short.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nX-Trace: 7\r\n\r\nabc";
  const std::vector<Case> cases = {
      {"connection closed mid-body", {head, RawHttpServer::Then::Close}, HttpFailureKind::Transport, "网络传输失败: "},
      {"total time-out mid-body",
       {head, RawHttpServer::Then::WaitForClientToHangUp},
       HttpFailureKind::Timeout,
       "请求超时: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawHttpServer server({c.reply});
    auto response = http_send(client_with(short_timeouts()), {"GET", server.url(), {}, ""});
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->header("X-Trace"), "7");
    EXPECT_EQ(response->body, "abc");
    ASSERT_TRUE(response->body_failure);
    EXPECT_EQ(response->body_failure->kind, c.kind);
    EXPECT_TRUE(response->body_failure->text.starts_with(c.lead)) << response->body_failure->text;
  }
}

// Each URL is rejected as InvalidUrl before any connection: empty, no scheme, no host, non-http
// schemes, or a space in the host. The text is the fixed prefix followed by the URL exactly as
// given.
TEST(HttpFailures, UnusableUrlIsRefusedBeforeAnythingIsSent) {
  for (const std::string url : {"", "not a url", "http://", "ftp://127.0.0.1/file", "file:///etc/passwd",
                                "127.0.0.1/no-scheme", "http://exa mple.localhost/"}) {
    auto response = http_send(client_with(), {"GET", url, {}, ""});
    ASSERT_FALSE(response) << url;
    EXPECT_EQ(response.failure().kind, HttpFailureKind::InvalidUrl) << url;
    EXPECT_EQ(response.error(), "无效的请求地址：" + url);
  }
}

TEST(HttpFailures, LineBreaksInHeadersAreRefusedNotInjected) {
  // CR, LF or NUL in a value, CR/LF or a space in a name, and an empty name must all be refused.
  const std::vector<HttpHeader> bad = {
      {"X-Ok", "1\r\nX-Injected: 1"},
      {"X-Ok", "1\nX-Injected: 1"},
      {"X-Ok", "a\rb"},
      {"X-Ok\r\nX-Injected", "1"},
      {"X Space", "1"},
      {"", "1"},
      {"X-Ok", "1\0b"s},
  };
  // No replies are scripted; a server that records nothing proves no bad head was sent.
  RawHttpServer server({});
  for (const auto& header : bad) {
    auto response = http_send(client_with(), {"GET", server.url(), {{"Cookie", "skey=secret"}, header}, ""});
    ASSERT_FALSE(response) << header.name;
    // Refusals are Transport failures, and the text quotes neither the cookie value nor the
    // would-be injected header.
    EXPECT_EQ(response.failure().kind, HttpFailureKind::Transport);
    EXPECT_EQ(response.error().find("secret"), std::string::npos);
    EXPECT_EQ(response.error().find("Injected"), std::string::npos) << response.error();
  }
  EXPECT_TRUE(server.requests().empty());
}

// Many threads share one client against a keep-alive server: every answer is the right one, and
// connections are reused rather than opened per request.
TEST(HttpClientUse, OneClientServesManyThreadsAtOnce) {
  // Both routes run on one server that keeps connections alive, so the client's pool can reuse
  // them.
  testing::FakeQzoneServer server;
  std::mutex ports_mutex;
  std::set<int> client_ports;  // one per connection the server saw
  // The client port identifies a connection: a reused connection keeps its port, so the set's size
  // counts connections.
  auto note_connection = [&](const httplib::Request& req) {
    std::lock_guard lock(ports_mutex);
    client_ports.insert(req.remote_port);
  };
  server.route("GET", "", "/echo", [&](const httplib::Request& req, httplib::Response& res) {
    note_connection(req);
    res.set_content("get " + req.get_param_value("n"), "text/plain");
  });
  server.route("POST", "", "/echo", [&](const httplib::Request& req, httplib::Response& res) {
    note_connection(req);
    // The padding depends on the body's length modulo 7: body "15003" has 5 characters, so 5000
    // 'x's follow. Differing lengths make a mixed-up or misframed answer mismatch.
    res.set_content("post " + req.body + " " + std::string(req.body.size() % 7 * 1000, 'x'), "text/plain");
  });
  const HttpClient client = client_with();
  const std::string base = "http://h5.localhost:" + std::to_string(server.port()) + "/echo";
  constexpr int kThreads = 16;
  constexpr int kRequests = 60;
  std::atomic<int> right{0};
  std::mutex wrong_mutex;
  std::vector<std::string> wrong;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRequests; ++i) {
        // Unique per thread and request: thread 3, request 7 gives "3007".
        const std::string n = std::to_string(t * 1000 + i);
        // Every third request is a POST, so GETs and POSTs interleave on shared connections.
        const bool post = i % 3 == 0;
        auto response = post ? http_send(client, {"POST", base, {{"Content-Type", "text/plain"}}, n})
                             : http_send(client, {"GET", url_with_query(base, {{"n", n}}), {}, ""});
        const std::string expected = post ? "post " + n + " " + std::string(n.size() % 7 * 1000, 'x') : "get " + n;
        // An answer counts as right only with status 200, no body_failure and the exact expected
        // body.
        if (response && response->status == 200 && !response->body_failure && response->body == expected) {
          ++right;
        } else {
          std::lock_guard lock(wrong_mutex);
          // Keeps at most 40 body bytes, or the error text, for the failure message.
          wrong.push_back(n + ": " + (response ? response->body.substr(0, 40) : response.error()));
        }
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(right, kThreads * kRequests);
  // The streamed message is evaluated only when the expectation fails, so front() is reached only
  // when wrong is non-empty.
  EXPECT_TRUE(wrong.empty()) << wrong.front();
  std::lock_guard lock(ports_mutex);
  // 16 * 60 = 960 requests, so fewer than 240 distinct ports means connections carried more than
  // four requests each on average.
  EXPECT_LT(client_ports.size(), static_cast<std::size_t>(kThreads * kRequests / 4)) << "connections are reused";
}

// Known codes get their standard reason, including rarer ones such as 226 and 451; any other code,
// 0 included, gets the unknown placeholder.
TEST(HttpStatusText, StandardReasonOrUnknown) {
  const std::vector<std::pair<int, std::string>> cases = {
      {200, "200 OK"},
      {404, "404 Not Found"},
      {418, "418 I'm a teapot"},
      {503, "503 Service Unavailable"},
      {226, "226 IM Used"},
      {451, "451 Unavailable For Legal Reasons"},
      {599, "599 <unknown status code>"},
      {299, "299 <unknown status code>"},
      {0, "0 <unknown status code>"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(http_status_text(code), text);
}

// Spaces become '+', UTF-8 bytes and reserved characters become %XX in uppercase hex, and letters,
// digits and "*-._" pass through, while '~' is encoded; an empty string stays empty.
TEST(HttpForm, EncodesLikeAnHtmlForm) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a b", "a+b"},
      {"中", "%E4%B8%AD"},
      {"https://x/y?z", "https%3A%2F%2Fx%2Fy%3Fz"},
      {"*-._~", "*-._%7E"},
      {"AZaz09", "AZaz09"},
      {"a+b&c=d%", "a%2Bb%26c%3Dd%25"},
      {"\x7f\x01", "%7F%01"},
      {"", ""},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(form_encode(text), encoded) << text;
}

// Pairs are joined with '&' after a '?' or after the existing query, a trailing '?' is reused, an
// empty value still gives "name=", and no pairs leave the base unchanged.
TEST(HttpForm, QueryIsAppendedToTheBase) {
  const std::vector<std::pair<std::string, std::string>> pairs = {{"uin", "10001"}, {"empty", ""}, {"q", "a b"}};
  EXPECT_EQ(url_with_query("http://x/p", pairs), "http://x/p?uin=10001&empty=&q=a+b");
  EXPECT_EQ(url_with_query("http://x/p?t=1", pairs), "http://x/p?t=1&uin=10001&empty=&q=a+b");
  EXPECT_EQ(url_with_query("http://x/p?", {{"a", "1"}}), "http://x/p?a=1");
  EXPECT_EQ(url_with_query("http://x/p", {}), "http://x/p");
}

// The charset comes from the Content-Type parameter, matched in any case, quoted or spaced, even
// after a parameter whose quoted value holds ';'. A BOM overrides the label, unknown labels fall
// back to UTF-8, and each undecodable byte becomes U+FFFD.
TEST(HttpText, DecodesByCharsetAndBom) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string content_type;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"no charset is UTF-8", "中文", "text/html", "中文"},
      {"no Content-Type at all", "中文", "", "中文"},
      {"GBK", "\xD6\xD0\xCE\xC4", "text/html; charset=GBK", "中文"},
      {"quoted gb2312", "\xD6\xD0\xCE\xC4", "text/html; charset=\"gb2312\"", "中文"},
      {"charset after another parameter", "\xD6\xD0\xCE\xC4", "text/html;q=\"a;b\"; Charset = gbk", "中文"},
      {"a gbk label reads GB18030", "\x81\x30\x81\x30", "text/plain; charset=gbk", "\u0080"},
      {"Big5", "\xA4\xA4\xA4\xE5", "text/plain; charset=big5", "中文"},
      {"Latin-1", "caf\xE9", "text/plain; charset=ISO-8859-1", "café"},
      {"UTF-16LE", "\x2D\x4E\x87\x65"s, "text/plain; charset=utf-16le", "中文"},
      {"UTF-8 BOM stripped", "\xEF\xBB\xBF中文", "text/html", "中文"},
      {"UTF-8 BOM beats the label", "\xEF\xBB\xBF中文", "text/html; charset=gbk", "中文"},
      {"UTF-16LE BOM beats the label", "\xFF\xFE\x2D\x4E\x87\x65"s, "text/html; charset=gbk", "中文"},
      {"UTF-16BE BOM", "\xFE\xFF\x4E\x2D\x65\x87"s, "", "中文"},
      {"invalid UTF-8 byte",
       "a\xFF"
       "b",
       "text/plain; charset=utf-8",
       "a\uFFFD"
       "b"},
      {"unknown label is UTF-8", "中文", "text/html; charset=x-no-such-charset", "中文"},
      {"odd label is UTF-8", "中文", "text/html; charset=\"../gbk\"", "中文"},
      {"invalid GBK byte in the middle", "\xD6\xD0\xFF\xCE\xC4", "text/html; charset=gbk", "中\uFFFD文"},
      {"GBK cut inside a character", "\xD6\xD0\xCE", "text/html; charset=gbk", "中\uFFFD"},
      // Beyond U+10FFFF glibc writes F4 90 80 80, which is no UTF-8: one U+FFFD per bad byte.
      {"UCS-4 above the last code point", "\x00\x11\x00\x00"s, "text/plain; charset=ucs-4", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"UCS-4 in range", "\x00\x00\x4E\x2D"s, "text/plain; charset=ucs-4", "中"},
      {"wchar_t above the last code point", "A\x00\x00\x00\x00\x00\x11\x00"s, "text/plain; charset=wchar_t",
       "A\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_text(c.bytes, c.content_type), c.text) << c.what;

  // response_text decodes the body with the response's own content-type header, found here under a
  // lowercase name.
  HttpResponse response;
  response.headers = {{"content-type", "text/html; charset=gbk"}};
  response.body = "\xD6\xD0\xCE\xC4";
  EXPECT_EQ(response_text(response), "中文");
}

}  // namespace
}  // namespace tessaloom

namespace tessaloom {
namespace {

// What a streaming sink saw of one answer.
struct Streamed {
  // Stays 0 unless the head callback runs.
  int head_status = 0;
  std::string body;
};

// An HttpBodySink pairs a head callback with a piece callback; either can return false to stop
// reading.
TEST(HttpStreaming, BodyArrivesInPiecesAndTheSinkCanStopAtTheHeadOrInTheBody) {
  const std::string body(300'000, 'b');
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  // One reply per send; each closes its connection, so every send connects anew.
  RawHttpServer server(
      {{reply, RawHttpServer::Then::Close}, {reply, RawHttpServer::Then::Close}, {reply, RawHttpServer::Then::Close}});
  const HttpClient client = client_with();
  HttpRequest request{"GET", server.url("/v"), {}, ""};

  Streamed whole;
  HttpBodySink collect{[&](const HttpResponse& head) {
    whole.head_status = head.status;
    return true;
                       },
                       [&](std::string_view piece) {
    whole.body.append(piece);
    return true;
  }};
  auto answer = http_send_streaming(client, request, collect);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(whole.head_status, 200);
  // EXPECT_TRUE on == keeps a failure from printing two 300000-byte strings.
  EXPECT_TRUE(whole.body == body);
  // A streamed body goes only to the sink; the answer's own body stays empty.
  EXPECT_TRUE(answer->body.empty());
  EXPECT_FALSE(answer->body_failure);

  std::size_t pieces = 0;
  // Stopping at the head is not a failure: the status and headers come back, no piece is
  // delivered, and body_failure stays empty.
  HttpBodySink stop_at_head{[](const HttpResponse&) { return false; },
                            [&](std::string_view) { return ++pieces, true; }};
  answer = http_send_streaming(client, request, stop_at_head);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->header("Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(pieces, 0u);
  EXPECT_FALSE(answer->body_failure);

  // The head callback may be null; stopping after the first piece leaves pieces at exactly 1,
  // since it was still 0 from the previous send.
  HttpBodySink stop_in_body{nullptr, [&](std::string_view) { return ++pieces, false; }};
  answer = http_send_streaming(client, request, stop_in_body);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(pieces, 1u);
  EXPECT_FALSE(answer->body_failure);
}

}  // namespace
}  // namespace tessaloom

namespace tessaloom {
namespace {

// Every answer is held to the client's body limit, counted as it arrives and checked against a
// declared length before the body is read; a streamed body is held to it too.
TEST(HttpBodyLimit, AnswerEndsWhenItsBodyPassesTheClientsLimit) {
  // A limit of 1000 bytes, so the cases can sit one byte either side of it.
  constexpr std::uint64_t kLimit = 1000;
  const std::string over(200'000, 'o');
  const std::string at_limit(kLimit, 'a');
  // Below one megabyte, the limit is named in bytes.
  const std::string too_large = "响应体超过上限（1000 字节），已停止接收";
  struct Case {
    const char* what;
    std::string method;
    std::string reply;
    bool fails;
    std::string body;  // the whole body when it does not fail
  };
  // Chunked, declared-length and close-delimited bodies are each checked past the limit or exactly
  // at it; HEAD and 304 read no body whatever length they declare.
  const std::vector<Case> cases = {
      {"a chunked body past the limit", "GET", chunked_reply("HTTP/1.1 200 OK", "", over), true, ""},
      {"a chunked error answer past the limit", "GET", chunked_reply("HTTP/1.1 500 Internal Server Error", "", over),
       true, ""},
      {"a chunked body of exactly the limit", "GET", chunked_reply("HTTP/1.1 200 OK", "", at_limit), false, at_limit},
      {"a declared length one byte over, no body sent", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 1001\r\n\r\n", true,
       ""},
      {"a declared length of exactly the limit", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + at_limit,
       false, at_limit},
      {"a body past the limit without length, ended by closing", "GET", "HTTP/1.1 200 OK\r\n\r\n" + over, true, ""},
      {"HEAD reads no body whatever the length declared", "HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 5000000\r\n\r\n",
       false, ""},
      {"a 304 has no body whatever the length declared", "GET",
       "HTTP/1.1 304 Not Modified\r\nContent-Length: 5000000\r\n\r\n", false, ""},
  };
  // The designated initializer sets only the body limit and leaves every other setting at its
  // default.
  const HttpClient client = client_with({.max_body_bytes = kLimit});
  // Each case runs both held and streamed, since the limit applies to both paths.
  for (const bool streamed : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (streamed ? ", streamed" : ", held"));
      RawHttpServer server({{c.reply, RawHttpServer::Then::Close}});
      const HttpRequest request{c.method, server.url("/a"), {}, ""};
      std::string sunk;
      int head_status = 0;
      const HttpBodySink sink{[&](const HttpResponse& head) { return head_status = head.status, true; },
                              [&](std::string_view piece) { return sunk.append(piece), true; }};
      auto answer = streamed ? http_send_streaming(client, request, sink) : http_send(client, request);
      // Passing the limit still leaves the call successful; the overflow is reported in
      // body_failure.
      ASSERT_TRUE(answer.ok()) << answer.failure().text;
      const std::string& body = streamed ? sunk : answer->body;
      // The sink's head callback saw the same status the answer reports.
      if (streamed) EXPECT_EQ(head_status, answer->status) << "the sink sees the head first";
      if (c.fails) {
        ASSERT_TRUE(answer->body_failure);
        EXPECT_EQ(answer->body_failure->kind, HttpFailureKind::BodyTooLarge);
        EXPECT_EQ(answer->body_failure->text, too_large);
        // Reading stops at the limit, so at most 1000 bytes are kept or handed to the sink.
        EXPECT_LE(body.size(), kLimit) << "nothing past the limit is kept";
      } else {
        // The message is evaluated only when the expectation fails, that is, when body_failure is
        // set.
        EXPECT_FALSE(answer->body_failure) << answer->body_failure->text;
        // Compared with == so a mismatch prints only the size, not the body.
        EXPECT_TRUE(body == c.body) << body.size();
      }
    }
  }
}

TEST(HttpBodyLimit, TextNamesTheLimitInMegabytesOrBytes) {
  // An exact multiple of 1048576 (16 × 1048576) is named in MB, while 1048577, one byte over
  // 1048576, is named in bytes.
  EXPECT_EQ(body_too_large_text(16 * 1'048'576), "响应体超过上限（16 MB），已停止接收");
  EXPECT_EQ(body_too_large_text(1'048'577), "响应体超过上限（1048577 字节），已停止接收");
}

}  // namespace
}  // namespace tessaloom
