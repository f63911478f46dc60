/*
 * Runs a loopback HTTP server on a free port whose one catch-all handler logs each GET and POST
 * and hands it to a route the test scripted, matched on method, path and host prefix. The
 * constructor starts the listener on its own thread and returns once it runs, and the destructor
 * stops and joins it. Routes and the request log share one mutex, so tests may add routes and read
 * the log while the server's threads answer.
 */
#include "support/fake_qzone_server.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

namespace tessaloom::testing {
namespace {

// Compares header names case-insensitively; each char goes through unsigned char because
// std::tolower is undefined for negative values.
bool same_name(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// Returns the first matching header, so a repeated header yields its earliest value.
std::string LoggedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (same_name(key, name)) return value;
  return "";
}

struct FakeQzoneServer::Impl {
  struct Route {
    std::string method, host_kind, path;
    Handler handler;
  };
  httplib::Server http;
  std::thread thread;
  int port = 0;
  mutable std::mutex mutex;
  std::vector<Route> routes;
  std::vector<LoggedRequest> log;

  void handle(const httplib::Request& req, httplib::Response& res) {
    LoggedRequest entry;
    entry.method = req.method;
    entry.host = req.get_header_value("Host");
    // Drops ":PORT" so routes match on the name alone; a Host without a colon is kept whole, since
    // rfind then gives npos.
    entry.host = entry.host.substr(0, entry.host.rfind(':'));
    entry.path = req.path;
    if (auto q = req.target.find('?'); q != std::string::npos) entry.query = req.target.substr(q + 1);
    for (const auto& [key, value] : req.headers) entry.headers.emplace_back(key, value);
    entry.body = req.body;
    Handler handler;
    {
      std::lock_guard lock(mutex);
      // Requests that match no route are logged too.
      log.push_back(entry);
      // Searched newest first, so a route added later for the same method, host kind and path
      // overrides the earlier one.
      for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
        // Kind "h5" matches "h5.localhost" but not "h5x.localhost"; an empty kind matches any
        // host.
        const bool host_ok = it->host_kind.empty() || entry.host.starts_with(it->host_kind + ".");
        if (it->method == req.method && it->path == req.path && host_ok) {
          handler = it->handler;
          break;
        }
      }
    }
    // The handler is copied out and run after the lock is released, so it may call route() or
    // requests() without locking the mutex twice.
    if (handler) handler(req, res);
    else res.status = 404;
  }
};

FakeQzoneServer::FakeQzoneServer() : impl_(std::make_unique<Impl>()) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); };
  for (const char* pattern : {".*"}) {
    impl_->http.Get(pattern, handler);
    impl_->http.Post(pattern, handler);
  }
  impl_->port = impl_->http.bind_to_any_port("127.0.0.1");
  impl_->thread = std::thread([this] { impl_->http.listen_after_bind(); });
  // stop() only ends a server that is already running: wait for it, so that a test that ends
  // at once cannot leave the listener blocked forever.
  while (!impl_->http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeQzoneServer::~FakeQzoneServer() {
  // stop() must come first: without it listen_after_bind never returns and join would block.
  impl_->http.stop();
  impl_->thread.join();
}

int FakeQzoneServer::port() const { return impl_->port; }

Endpoints FakeQzoneServer::endpoints() const {
  const std::string port = ":" + std::to_string(impl_->port);
  auto origin = [&](const char* kind) { return std::string("http://") + kind + ".localhost" + port; };
  Endpoints e;
  e.qzone_desktop = origin("user");
  e.qzone_h5 = origin("h5");
  e.qzone_mobile_feed = origin("mobile");
  e.qzone_web_login = origin("i");
  e.qq_login_service = origin("ssl");
  e.qq_login_page = origin("xui");
  e.qzone_sig_check = origin("ptlogin");
  e.qzone_photo_service = "photo.localhost";
  e.qq_service_domain = "localhost";
  e.qq_picture_cdn_domain = "localhost";
  return e;
}

void FakeQzoneServer::route(const std::string& method, const std::string& host_kind, const std::string& path,
                            Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.push_back({method, host_kind, path, std::move(handler)});
}

std::vector<LoggedRequest> FakeQzoneServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

void FakeQzoneServer::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
}

}  // namespace tessaloom::testing
