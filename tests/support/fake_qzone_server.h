#pragma once
// A stand-in for the QQ and Qzone web endpoints on loopback. Every endpoint kind is reached as
// http://<kind>.localhost:PORT, which libcurl resolves to 127.0.0.1. Routes are scripted by the
// test; every request is logged so tests can assert on what the program sent.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/endpoints.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace tessaloom::testing {

struct LoggedRequest {
  std::string method;
  std::string host;  // the Host header, without the port
  std::string path;
  std::string query;                                         // the raw query text after "?", if any
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;

  std::string header(const std::string& name) const;  // case-insensitive; "" when absent
};

class FakeQzoneServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  FakeQzoneServer();
  ~FakeQzoneServer();
  FakeQzoneServer(const FakeQzoneServer&) = delete;
  FakeQzoneServer& operator=(const FakeQzoneServer&) = delete;

  int port() const;
  // The endpoints of the program pointed at this server.
  Endpoints endpoints() const;
  // Serves METHOD on PATH for the given host kind prefix ("h5", "user", ...; "" for any host).
  void route(const std::string& method, const std::string& host_kind, const std::string& path, Handler handler);
  std::vector<LoggedRequest> requests() const;
  void clear_requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaloom::testing
