/*
 * Fixture over one fake server. The app uses the fake's endpoints, with the QQ service and picture
 * CDN domains set to qq.localhost and qpic.localhost, and is signed in as the given owner. url,
 * serve and requests_to build addresses, route GET answers and filter the request log by path.
 */
#include "support/media_server.h"

#include "support/fake_feed.h"

namespace tessaloom::testing {
namespace {

Endpoints media_endpoints(const FakeQzoneServer& server) {
  Endpoints e = server.endpoints();
  e.qq_service_domain = "qq.localhost";
  e.qq_picture_cdn_domain = "qpic.localhost";
  return e;
}

}  // namespace

// server is declared before t, so it is built, with its port known, before media_endpoints reads
// it.
MediaServerTest::MediaServerTest(const std::string& owner, TaskRunnerLimits task_limits, ThreadStarter start_worker)
    : t(media_endpoints(server), task_limits, std::move(start_worker)) {
  sign_in_as(t, owner);
}

std::string MediaServerTest::url(const std::string& host_kind, const std::string& path) const {
  return "http://" + host_kind + ".localhost:" + std::to_string(server.port()) + path;
}

void MediaServerTest::serve(const std::string& host_kind, const std::string& path,
                            std::function<void(httplib::Response&)> answer) {
  server.route("GET", host_kind, path, [answer](const httplib::Request&, httplib::Response& res) { answer(res); });
}

std::vector<LoggedRequest> MediaServerTest::requests_to(const std::string& path) const {
  std::vector<LoggedRequest> found;
  for (const auto& request : server.requests())
    if (request.path == path) found.push_back(request);
  return found;
}

}  // namespace tessaloom::testing
