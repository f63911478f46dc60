/*
 * Drives the album commands against a fake Qzone server and checks both sides of each call. On the
 * outgoing side it checks the request the command sends: host, path, query or form pairs in order,
 * and headers. On the incoming side it checks how the answer is read: the charset-decoded JSONP,
 * an empty create answer, and the error texts for bad statuses and Qzone error codes. It also
 * checks the album-name rules and that nothing is sent without a session. The fixture routes one
 * canned answer per path, and `expect_failures` swaps that answer case by case before calling the
 * command again.
 */
#include "qzone/albums.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <functional>

#include "app/qzone_commands.h"
#include "support/fake_qzone_server.h"
#include "support/form_decode.h"
#include "support/signed_in_app.h"
#include "support/test_app.h"

namespace tessaloom {
namespace {

using nlohmann::json;
using testing::FakeQzoneServer;
using testing::form_pairs;
using testing::Pairs;
using testing::sign_in_photo_owner;
using testing::TestApp;
using namespace std::chrono_literals;

// Only the path is fixed here; each test names the host kind ("h5" or "user") separately, and the
// requests log shows it as "h5.localhost" or "user.localhost".
const std::string kListPath = "/proxy/domain/photo.localhost/fcgi-bin/fcg_list_album_v3";
const std::string kCreatePath = "/proxy/domain/photo.localhost/cgi-bin/common/cgi_add_album_v2";

// Concatenates `unit` `times` times; zero or a negative count gives an empty string.
std::string repeat(const std::string& unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

// `server` is declared before `t` so that it is constructed first and `t` can take its endpoints.
struct AlbumTest : ::testing::Test {
  FakeQzoneServer server;
  TestApp t{server.endpoints()};

  // One failing answer: `what` labels the case in the trace, `status` and `body` are what the
  // server sends, and `error` is the exact text the command must fail with.
  struct Failure {
    const char* what;
    int status;
    std::string body;
    std::string error;
  };

  // The handler captures by value because it runs on the server's thread after this call has
  // returned, so references to the arguments would dangle.
  void answer(const std::string& method, const std::string& host, const std::string& path, int status, std::string body,
              std::string content_type = "text/html; charset=utf-8") {
    server.route(method, host, path, [=](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, content_type.c_str());
    });
  }
  CommandResult list() { return list_qzone_albums_command(t.app, json::object()); }
  CommandResult create(const std::string& name) { return create_qzone_album_command(t.app, json{{"name", name}}); }
  // For each failure: answers METHOD on the host kind and path with its status and body, and
  // expects `call` to fail with its error.
  void expect_failures(const std::string& method, const std::string& host, const std::string& path,
                       const std::vector<Failure>& cases, const std::function<CommandResult()>& call) {
    // Each case routes its own answer onto the same method, host and path before calling.
    // ASSERT_FALSE returns from this helper, so a case that unexpectedly succeeds skips the cases
    // after it.
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      answer(method, host, path, c.status, c.body);
      auto result = call();
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    }
  }
};

TEST_F(AlbumTest, ListSendsTheAlbumPageQueryAndAnswersTheUnwrappedJsonp) {
  sign_in_photo_owner(t);
  t.clock.advance(123'456ms);  // the fake clock starts on a whole 10^9 ms, so t is what was added
  // GBK text proves the body is decoded by its charset before it is parsed.
  answer(
      "GET", "h5", kListPath, 200,
      "shine0({\"message\":\"\",\"code\":0,\"data\":{\"albumList\":[{\"name\":\"\xCF\xE0\xB2\xE1\",\"id\":\"a1\"}]}});",
      "application/x-javascript; charset=GBK");

  // The expected text has its members sorted (code, data, message; id before name) and "相册" in
  // UTF-8. So the answer is the parsed object written out again, not the body passed through.
  auto result = list();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, R"({"code":0,"data":{"albumList":[{"id":"a1","name":"相册"}]},"message":""})");

  const auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].host, "h5.localhost");
  EXPECT_EQ(log[0].path, kListPath);
  // form_pairs keeps the pairs in order, so the parameter order is checked too. "t" is the 123456
  // ms added above, and callbackFun matches the "shine0(...)" wrapper the answer uses.
  EXPECT_EQ(form_pairs(log[0].query), (Pairs{{"g_tk", "777"},
                                             {"t", "123456"},
                                             {"hostUin", "12345"},
                                             {"uin", "12345"},
                                             {"appid", "4"},
                                             {"inCharset", "utf-8"},
                                             {"outCharset", "utf-8"},
                                             {"source", "qzone"},
                                             {"plat", "qzone"},
                                             {"format", "jsonp"},
                                             {"notice", "0"},
                                             {"mode", "2"},
                                             {"sortOrder", "4"},
                                             {"pageStart", "0"},
                                             {"pageNum", "1000"},
                                             {"idcNum", "4"},
                                             {"callbackFun", "shine0"}}));
  EXPECT_EQ(log[0].header("Accept"), "application/json, text/javascript, */*; q=0.01");
  EXPECT_EQ(log[0].header("Referer"), t.endpoints.qzone_desktop + "/");
  EXPECT_EQ(log[0].header("User-Agent"), "UA/1.0");
  EXPECT_EQ(log[0].header("Cookie"), "p_skey=K; uin=o12345");
}

// The four cases cover four failure paths: a redirect is reported as a failure, a status with no
// reason phrase still gets a placeholder, Qzone's code and message are passed through, and a body
// that is not JSONP is quoted back in the error.
TEST_F(AlbumTest, ListFailures) {
  const std::vector<Failure> cases = {
      {"a redirect is not followed", 302, "", "获取相册列表失败：HTTP 302 Found"},
      {"a status without a reason phrase", 599, "{\"code\":0}", "获取相册列表失败：HTTP 599 <unknown status code>"},
      {"Qzone's error code", 200, "shine0({\"code\":-3000,\"message\":\"请先登录\"})",
       "QQ 空间接口返回错误 -3000：请先登录"},
      {"an unreadable answer", 200, "<html>维护中</html>", "解析 QQ 空间响应失败：响应片段：<html>维护中</html>"},
  };
  // The owner is signed in so that every failure comes from the server's answer and none from the
  // session check.
  sign_in_photo_owner(t);
  expect_failures("GET", "h5", kListPath, cases, [&] { return list(); });
}

// No sign-in here. Both commands are refused with the session text, and the empty log shows the
// refusal comes before any request.
TEST_F(AlbumTest, NothingIsSentWithoutASession) {
  auto listed = list();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "尚未登录 QQ 空间");
  auto created = create("新相册");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "尚未登录 QQ 空间");
  EXPECT_TRUE(server.requests().empty());
}

// Trimming covers the ideographic space U+3000 as well as ASCII whitespace. The limit counts
// characters, not bytes: 30 three-byte characters (90 bytes) pass, while 31 characters fail.
TEST_F(AlbumTest, CreateNameIsTrimmedAndLimitedToThirtyCharacters) {
  struct Case {
    const char* what;
    std::string name;
    std::string error;  // "" when the album name below is sent
    std::string sent;
  };
  const std::string thirty = repeat("相", 30);  // 90 bytes
  const std::vector<Case> cases = {
      {"spaces around are dropped", " \u3000 相册\t \n", "", "相册"},
      {"inner spaces stay", "a b", "", "a b"},
      {"30 Chinese characters", thirty, "", thirty},
      {"30 characters after trimming", "  " + thirty + "  ", "", thirty},
      {"31 Chinese characters", thirty + "册", "相册名称不能超过 30 个字符", ""},
      {"blank", " \r\n\t\u3000", "相册名称不能为空", ""},
      {"empty", "", "相册名称不能为空", ""},
  };
  sign_in_photo_owner(t);
  // An empty answer body counts as success, so every accepted name ends in a successful call.
  answer("POST", "user", kCreatePath, 200, "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The log is cleared for each case so that it holds only this case's request, or nothing for a
    // refused name.
    server.clear_requests();
    auto result = create(c.name);
    const auto log = server.requests();
    if (!c.error.empty()) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
      EXPECT_TRUE(log.empty());
      continue;
    }
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(log.size(), 1u);
    const auto pairs = form_pairs(log[0].body);
    // albumname is the fifth form pair (index 4) in the order the create test below pins down.
    ASSERT_GT(pairs.size(), 4u);
    EXPECT_EQ(pairs[4], (std::pair<std::string, std::string>{"albumname", c.sent}));
  }
}

// Nobody is signed in, yet the name error is answered, not the session error, so the name is
// checked before the session.
TEST_F(AlbumTest, BlankNameIsRefusedBeforeTheSession) {
  auto result = create("   ");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "相册名称不能为空");
}

TEST_F(AlbumTest, CreatePostsTheAlbumFormAndAnEmptyAnswerIsCodeZero) {
  sign_in_photo_owner(t);
  // A body of only whitespace counts as empty and is answered as {"code":0}.
  answer("POST", "user", kCreatePath, 200, " \r\n");
  auto result = create("旅行 2024");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, R"({"code":0})");

  const auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].host, "user.localhost");
  EXPECT_EQ(log[0].path, kCreatePath);
  // Only g_tk goes in the query; every other field travels in the form body.
  EXPECT_EQ(log[0].query, "g_tk=777");
  EXPECT_EQ(form_pairs(log[0].body), (Pairs{{"album_type", ""},
                                            {"birth_time", ""},
                                            {"degree_type", "0"},
                                            {"enroll_time", ""},
                                            {"albumname", "旅行 2024"},
                                            {"albumdesc", ""},
                                            {"albumclass", "100"},
                                            {"priv", "1"},
                                            {"question", ""},
                                            {"answer", ""},
                                            {"whiteList", ""},
                                            {"bitmap", "10000000"},
                                            {"uin", "12345"},
                                            {"hostUin", "12345"},
                                            {"format", "fs"},
                                            {"inCharset", "utf-8"},
                                            {"outCharset", "utf-8"},
                                            {"notice", "0"},
                                            {"callbackFun", "_Callback"},
                                            {"plat", "qzone"},
                                            {"source", "qzone"},
                                            {"appid", "4"}}));
  // Checks the raw body, since form_pairs decodes it: "旅行" is sent as its UTF-8 bytes
  // percent-encoded, and the space is sent as '+'.
  EXPECT_NE(log[0].body.find("albumname=%E6%97%85%E8%A1%8C+2024&"), std::string::npos) << "UTF-8, space as +";
  // For create, the Referer is the owner's photo page under the desktop host, not the host root
  // used by list.
  EXPECT_EQ(log[0].header("Referer"), t.endpoints.qzone_desktop + "/12345/photo");
  EXPECT_EQ(log[0].header("Origin"), t.endpoints.qzone_desktop);
  EXPECT_EQ(log[0].header("Content-Type"), "application/x-www-form-urlencoded;charset=UTF-8");
  EXPECT_EQ(log[0].header("Accept"), "*/*");
  EXPECT_EQ(log[0].header("Cookie"), "p_skey=K; uin=o12345");
  EXPECT_EQ(log[0].header("User-Agent"), "UA/1.0");
}

// The second case wraps Qzone's error in a frameElement.callback script, the shape a "fs" format
// answer takes, and the code is still found inside it.
TEST_F(AlbumTest, CreateFailures) {
  const std::vector<Failure> cases = {
      {"an error status", 403, "", "创建相册失败：HTTP 403 Forbidden"},
      {"Qzone's error code in the frame callback", 200,
       "<script>frameElement.callback({\"code\":-3000,\"message\":\"名称重复\"});</script>",
       "QQ 空间接口返回错误 -3000：名称重复"},
  };
  sign_in_photo_owner(t);
  expect_failures("POST", "user", kCreatePath, cases, [&] { return create("相册"); });
}

}  // namespace
}  // namespace tessaloom
