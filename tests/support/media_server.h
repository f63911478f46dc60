#pragma once
// A signed-in app and one fake media server on loopback: the picture CDN is qpic.localhost, the
// QQ service qq.localhost, and evil.localhost is a host of neither.

#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <string>
#include <vector>

#include "support/fake_qzone_server.h"
#include "support/test_app.h"

namespace tessaloom::testing {

class MediaServerTest : public ::testing::Test {
 protected:
  explicit MediaServerTest(const std::string& owner, TaskRunnerLimits task_limits = {},
                           ThreadStarter start_worker = start_thread);

  // An address on the server under the host "<host_kind>.localhost".
  std::string url(const std::string& host_kind, const std::string& path) const;
  void serve(const std::string& host_kind, const std::string& path, std::function<void(httplib::Response&)> answer);
  // The requests received for the path, oldest first.
  std::vector<LoggedRequest> requests_to(const std::string& path) const;

  FakeQzoneServer server;
  TestApp t;
};

}  // namespace tessaloom::testing
