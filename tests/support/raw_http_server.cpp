#include "support/raw_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace tessaloom::testing {
namespace {

using namespace std::chrono_literals;

// How long one connection may stay silent before the server gives up on it.
constexpr auto kSilenceLimit = 5s;
// How often a wait looks whether the server is stopping.
constexpr int kPollMillis = 20;

// The Content-Length named in a request head (any letter case); 0 when there is none.
std::size_t content_length(const std::string& head) {
  std::string lower = head;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::string name = "\r\ncontent-length:";
  const std::size_t at = lower.find(name);
  if (at == std::string::npos) return 0;
  return static_cast<std::size_t>(std::strtoull(lower.c_str() + at + name.size(), nullptr, 10));
}

void send_all(int fd, const std::string& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t wrote = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (wrote <= 0) return;
    sent += static_cast<std::size_t>(wrote);
  }
}

}  // namespace

RawHttpServer::RawHttpServer(std::vector<Reply> replies) : replies_(std::move(replies)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("cannot open a loopback socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;  // the system picks a free port
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener_);
    throw std::runtime_error("cannot listen on loopback");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

RawHttpServer::~RawHttpServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(listener_);
}

std::string RawHttpServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string RawHttpServer::url(const std::string& path) const { return origin() + path; }

std::vector<std::string> RawHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Waits until fd is readable; false when the server is stopping or the wait ran out.
bool RawHttpServer::readable(int fd, std::chrono::milliseconds limit) const {
  for (auto waited = 0ms; !stop_ && waited < limit; waited += std::chrono::milliseconds(kPollMillis)) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kPollMillis) > 0) return true;
  }
  return false;
}

// One whole request (head and Content-Length body); "" when the client hung up or fell silent
// first.
std::string RawHttpServer::read_request(int fd) {
  std::string data;
  char chunk[65536];
  std::size_t wanted = std::string::npos;  // the whole request's size, once the head is in
  while (true) {
    if (wanted == std::string::npos) {
      if (const std::size_t head_end = data.find("\r\n\r\n"); head_end != std::string::npos)
        wanted = head_end + 4 + content_length(data.substr(0, head_end + 4));
    }
    if (wanted != std::string::npos && data.size() >= wanted) return data;
    if (!readable(fd, kSilenceLimit)) return "";
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return "";
    data.append(chunk, static_cast<std::size_t>(n));
  }
}

// Whatever the first read gives; "" when the client hung up or fell silent first.
std::string RawHttpServer::read_first_bytes(int fd) {
  char chunk[65536];
  if (!readable(fd, kSilenceLimit)) return "";
  const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
  return n > 0 ? std::string(chunk, static_cast<std::size_t>(n)) : "";
}

void RawHttpServer::serve() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, kPollMillis) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A client that stops reading cannot hold a reply, and so the server, for long.
    const timeval send_limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
    bool open = true;
    while (open && !stop_) {
      bool first_bytes = false;
      {
        std::lock_guard lock(mutex_);
        first_bytes = requests_.size() < replies_.size() && replies_[requests_.size()].on_first_bytes;
      }
      std::string request = first_bytes ? read_first_bytes(fd) : read_request(fd);
      if (request.empty()) break;
      Reply reply{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", Then::Close};
      {
        std::lock_guard lock(mutex_);
        if (requests_.size() < replies_.size()) reply = replies_[requests_.size()];
        requests_.push_back(std::move(request));
      }
      send_all(fd, reply.bytes);
      if (reply.then == Then::WaitForClientToHangUp) {
        char sink[256];
        while (readable(fd, kSilenceLimit) && ::recv(fd, sink, sizeof sink, 0) > 0) {
        }
      }
      open = reply.then == Then::KeepOpen;
    }
    ::close(fd);
  }
}

std::vector<std::string> head_lines(const std::string& request) {
  std::vector<std::string> lines;
  const std::size_t end = std::min(request.find("\r\n\r\n"), request.size());
  for (std::size_t start = 0; start < end;) {
    const std::size_t next = std::min(request.find("\r\n", start), end);
    lines.push_back(request.substr(start, next - start));
    start = next + 2;
  }
  return lines;
}

std::string body_of(const std::string& request) {
  const std::size_t end = request.find("\r\n\r\n");
  return end == std::string::npos ? "" : request.substr(end + 4);
}

std::string chunked_reply(const std::string& status_line, const std::string& header_lines, const std::string& body,
                          std::size_t piece) {
  std::string reply = status_line + "\r\n" + header_lines + "Transfer-Encoding: chunked\r\n\r\n";
  for (std::size_t at = 0; at < body.size(); at += piece) {
    const std::string part = body.substr(at, piece);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    reply += size + part + "\r\n";
  }
  return reply + "0\r\n\r\n";
}

}  // namespace tessaloom::testing
