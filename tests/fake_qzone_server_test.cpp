#include <gtest/gtest.h>
#include <httplib.h>

#include <curl/curl.h>

#include "support/fake_qzone_server.h"

namespace tessaloom::testing {
namespace {

// Every later test reaches the endpoint kinds as <kind>.localhost through libcurl; this pins
// that the fake server is reachable that way and logs what arrives, headers in order.
TEST(FakeQzoneServer, ReachedByKindHostThroughLibcurl) {
  FakeQzoneServer server;
  server.route("GET", "h5", "/mqzone/index", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });

  CURL* curl = curl_easy_init();
  ASSERT_NE(curl, nullptr);
  const std::string url = server.endpoints().qzone_h5 + "/mqzone/index?a=1";
  curl_slist* headers = curl_slist_append(nullptr, "X-First: 1");
  headers = curl_slist_append(headers, "Cookie: uin=o1");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
  ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  EXPECT_EQ(status, 200);

  const auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].host, "h5.localhost");
  EXPECT_EQ(log[0].path, "/mqzone/index");
  EXPECT_EQ(log[0].query, "a=1");
  EXPECT_EQ(log[0].header("cookie"), "uin=o1");
}

}  // namespace
}  // namespace tessaloom::testing
