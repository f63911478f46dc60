#pragma once
// A loopback HTTP server that works on raw bytes, for tests that look at a request exactly as it
// went out or that need an answer no well-behaved server would give (a body cut short, a stall).
//
// It listens on 127.0.0.1 on a free port. Each whole request (head and Content-Length body) is
// recorded exactly as it arrived, in order; the n-th request, over every connection, is answered
// with the n-th scripted reply, written as given. Requests past the script get a 404 that closes
// the connection. What happens to the connection after a reply is the reply's `then`.
//
// Usage:
//   RawHttpServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}});
//   ... send to server.url("/path") ...
//   head_lines(server.requests().at(0));  // {"GET /path HTTP/1.1", "Host: 127.0.0.1:PORT", ...}
//
// Every wait is bounded: the server gives up on a silent connection after five seconds, and the
// destructor stops it within a few tens of milliseconds, whatever the client is doing.
// Thread-safety: requests() may be called while the server runs.

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessaloom::testing {

class RawHttpServer {
 public:
  enum class Then {
    KeepOpen,               // read the next request on the same connection
    Close,                  // close the connection: a reply shorter than its Content-Length is cut short
    WaitForClientToHangUp,  // stall, reading and dropping anything more, until the client closes
  };
  struct Reply {
    std::string bytes;
    Then then = Then::KeepOpen;
    // Answer as soon as the first bytes arrive, whole request or not (a TLS greeting, say); they
    // are recorded as the request.
    bool on_first_bytes = false;
  };

  explicit RawHttpServer(std::vector<Reply> replies);
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT"
  std::string origin() const;
  // origin() + path
  std::string url(const std::string& path = "/") const;
  // The whole requests, in arrival order.
  std::vector<std::string> requests() const;

 private:
  bool readable(int fd, std::chrono::milliseconds limit) const;
  std::string read_request(int fd);
  std::string read_first_bytes(int fd);
  void serve();

  std::vector<Reply> replies_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// A raw request's head lines (the request line, then the header lines), without the final empty
// line and the body.
std::vector<std::string> head_lines(const std::string& request);

// A raw request's body: what follows the head.
std::string body_of(const std::string& request);

// A whole answer with a chunked body (no Content-Length): the status line, the header lines
// given (each ending in CRLF), then `body` in chunks of at most `piece` bytes.
std::string chunked_reply(const std::string& status_line, const std::string& header_lines, const std::string& body,
                          std::size_t piece = 700);

}  // namespace tessaloom::testing
