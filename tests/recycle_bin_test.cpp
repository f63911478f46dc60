/*
 * Exercises the Qzone photo recycle-bin commands: the album and photo list GETs, the album and
 * photo restore POSTs, and the thumbnail preview, which returns a base64 data URL. RecycleTest
 * routes canned answers per CGI path on FakeQzoneServer and inspects each logged request's query,
 * form body and headers. After sign_in_photo_owner, requests carry uin 12345, g_tk 777 and the
 * cookie p_skey=K; uin=o12345. Argument checks run in a fixed order before any request goes out.
 * The wire tests use a scripted RawHttpServer to read raw request bytes, pinning header order,
 * handling of truncated bodies, and how the preview picks its media type.
 */
#include "qzone/recycle_bin.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/qzone_commands.h"
#include "qzone/albums.h"
#include "qzone/recycle_preview.h"
#include "support/fake_qzone_server.h"
#include "support/form_decode.h"
#include "support/raw_http_server.h"
#include "support/signed_in_app.h"
#include "support/test_app.h"

namespace tessaloom {
namespace {

using nlohmann::json;
using testing::FakeQzoneServer;
using testing::form_pairs;
using testing::head_lines;
using testing::Pairs;
using testing::RawHttpServer;
using testing::sign_in_photo_owner;
using testing::TestApp;

// Path prefix of every recycle-bin CGI on the fake photo host; each test appends the CGI name.
const std::string kCgi = "/proxy/domain/photo.localhost/cgi-bin/common/";

// Appends b to a copy of a in order, since form_pairs results are compared as ordered lists.
Pairs concat(Pairs a, const Pairs& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The pairs every recycle-bin list sends before its own, for pwd2sig "SIG".
const Pairs kListPairs = {{"inCharset", "utf-8"}, {"outCharset", "utf-8"}, {"hostUin", "12345"}, {"notice", "0"},
                          {"format", "json"},     {"plat", "qzone"},       {"source", "qzone"},  {"appid", "4"},
                          {"uin", "12345"},       {"output_type", "json"}, {"pwd2sig", "SIG"},   {"g_tk", "777"}};
// Paging pairs of the photo list, sent after kListPairs; a chosen album adds albumId after them.
const Pairs kPhotoPairs = {{"begin", "0"},      {"size", "18"}, {"type", "0"},
                           {"refresh", "true"}, {"day", "0"},   {"dayNum", "90"}};

// Each test gets a fresh fake server and an app pointed at it; t is built after server because
// members initialize in declaration order.
struct RecycleTest : ::testing::Test {
  FakeQzoneServer server;
  TestApp t{server.endpoints()};

  // Routes method on the user host's CGI path to a fixed status and body. The lambda captures by
  // copy so it outlives the call, and the tests call this again per case to change the answer.
  void answer(const std::string& cgi, int status, std::string body, std::string method = "GET") {
    server.route(method, "user", kCgi + cgi, [=](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json; charset=utf-8");
    });
  }
};

// Each list command sends one GET with the shared pairs in a fixed order. The photo list adds
// albumId only for a non-empty string: null and "" leave it out, while a single space is sent.
TEST_F(RecycleTest, ListsSendTheAlbumPageQueryAndAnswerQzoneJson) {
  struct Case {
    const char* what;
    CommandBody body;
    json args;
    std::string cgi;
    Pairs query;
  };
  const std::vector<Case> cases = {
      {"albums",
       list_recycle_albums_command,
       {{"pwd2sig", "SIG"}},
       "cgi_alist_recycle_v2",
       concat(kListPairs, {{"begin", "0"}, {"size", "100"}, {"refresh", "true"}, {"day", "0"}, {"dayNum", "365"}})},
      {"photos of every album",
       list_recycle_photos_command,
       {{"pwd2sig", "SIG"}},
       "cgi_plist_recycle_v2",
       concat(kListPairs, kPhotoPairs)},
      {"albumId null",
       list_recycle_photos_command,
       {{"pwd2sig", "SIG"}, {"albumId", nullptr}},
       "cgi_plist_recycle_v2",
       concat(kListPairs, kPhotoPairs)},
      {"albumId empty",
       list_recycle_photos_command,
       {{"pwd2sig", "SIG"}, {"albumId", ""}},
       "cgi_plist_recycle_v2",
       concat(kListPairs, kPhotoPairs)},
      {"one album",
       list_recycle_photos_command,
       {{"pwd2sig", "SIG"}, {"albumId", "V1 x"}},
       "cgi_plist_recycle_v2",
       concat(kListPairs, concat(kPhotoPairs, {{"albumId", "V1 x"}}))},
      {"albumId of one space is an id",
       list_recycle_photos_command,
       {{"pwd2sig", "SIG"}, {"albumId", " "}},
       "cgi_plist_recycle_v2",
       concat(kListPairs, concat(kPhotoPairs, {{"albumId", " "}}))},
  };
  sign_in_photo_owner(t);
  // Both list CGIs answer with unsorted keys; the command returns the JSON re-serialized with
  // sorted keys.
  for (const auto& cgi : {"cgi_alist_recycle_v2", "cgi_plist_recycle_v2"})
    answer(cgi, 200, R"({"msg":"","data":{"z":1,"a":[]},"code":0})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the log so each case sees only its own request.
    server.clear_requests();
    // Calls the command function directly with the app and JSON arguments, and gets back JSON text
    // or an error.
    auto result = c.body(t.app, c.args);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, R"({"code":0,"data":{"a":[],"z":1},"msg":""})");
    const auto log = server.requests();
    // Exactly one request per command.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].host, "user.localhost");
    EXPECT_EQ(log[0].path, kCgi + c.cgi);
    EXPECT_EQ(form_pairs(log[0].query), c.query);
    EXPECT_EQ(log[0].header("Referer"), t.endpoints.qzone_desktop + "/12345/4");
    EXPECT_EQ(log[0].header("Accept"), "application/json, text/javascript, */*; q=0.01");
    EXPECT_EQ(log[0].header("Cookie"), "p_skey=K; uin=o12345");
  }
  // The signature goes out as given, spaces included.
  server.clear_requests();
  ASSERT_TRUE(list_recycle_albums_command(t.app, {{"pwd2sig", " S G "}}));
  // Form encoding turns each space into "+", so " S G " shows up as +S+G+ between its neighbours.
  EXPECT_NE(server.requests().at(0).query.find("&pwd2sig=+S+G+&"), std::string::npos);
}

// Both list commands fail alike and in this order: a blank signature (Unicode white space
// included) before the session is looked at, then a missing session, then a non-200 status, then a
// non-zero code with its message.
TEST_F(RecycleTest, ListFailures) {
  struct Case {
    const char* what;
    bool signed_in;
    std::string pwd2sig;
    int status;
    std::string body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"blank signature, checked before the session", false, " \t\u3000", 200, "", "独立密码验证已失效，请重新验证"},
      {"empty signature", true, "", 200, "", "独立密码验证已失效，请重新验证"},
      {"no session", false, "SIG", 200, "", "尚未登录 QQ 空间"},
      {"error status", true, "SIG", 404, "{\"code\":0}", "请求相册回收站失败：HTTP 404 Not Found"},
      {"signature no longer accepted", true, "SIG", 200, "{\"code\":-4404,\"message\":\"独立密码已过期\"}",
       "QQ 空间接口返回错误 -4404：独立密码已过期"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops the session of the previous case so that signed_in alone decides.
    t.login->session.reset();
    if (c.signed_in) sign_in_photo_owner(t);
    answer("cgi_alist_recycle_v2", c.status, c.body);
    answer("cgi_plist_recycle_v2", c.status, c.body);
    // Both commands must give the identical message for each failure.
    for (const CommandBody body : {list_recycle_albums_command, list_recycle_photos_command}) {
      auto result = body(t.app, {{"pwd2sig", c.pwd2sig}});
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

// An empty 200 body reads as {"code":0}, so the command succeeds with that text.
TEST_F(RecycleTest, EmptyListAnswerIsCodeZero) {
  sign_in_photo_owner(t);
  answer("cgi_alist_recycle_v2", 200, "");
  auto result = list_recycle_albums_command(t.app, {{"pwd2sig", "SIG"}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, R"({"code":0})");
}

// Arguments for recover_recycle_album_command; the defaults are a non-blank signature and album.
json album_args(std::string pwd2sig = "SIG", std::string album = "A1") {
  return {{"pwd2sig", std::move(pwd2sig)}, {"albumId", std::move(album)}};
}

// Arguments for recover_recycle_photos_command; by default three photo ids move from album S into
// T.
json photo_args(std::vector<std::string> ids = {"a", "b", "c"}, std::string source = "S", std::string target = "T",
                std::string pwd2sig = "SIG") {
  return {{"pwd2sig", std::move(pwd2sig)},
          {"sourceAlbumId", std::move(source)},
          {"targetAlbumId", std::move(target)},
          {"photoIds", std::move(ids)}};
}

// An album restore counts as done only when data.succ_num is the integer 1 and fail_num, if
// present, is 0. A string or float count reads as 0, so succ_num 1.0 reports 0 succeeded and 0
// failed, as does an empty answer.
TEST_F(RecycleTest, AlbumRestoreIsDoneOnlyWhenExactlyOneAlbumCameBack) {
  struct Case {
    const char* what;
    std::string body;
    std::string error;  // "" for success
  };
  const std::vector<Case> cases = {
      {"empty answer", "", "相册恢复未完成：成功 0 个，失败 0 个"},
      {"one restored", R"(_Callback({"code":0,"data":{"succ_num":1}}))", ""},
      {"one restored, none failed", R"({"code":0,"data":{"succ_num":1,"fail_num":0}})", ""},
      {"one restored, one failed", R"({"code":0,"data":{"succ_num":1,"fail_num":1}})",
       "相册恢复未完成：成功 1 个，失败 1 个"},
      {"two restored", R"({"code":0,"data":{"succ_num":2,"fail_num":0}})", "相册恢复未完成：成功 2 个，失败 0 个"},
      {"count as a string", R"({"code":0,"data":{"succ_num":"1"}})", "相册恢复未完成：成功 0 个，失败 0 个"},
      {"count as a fraction", R"({"code":0,"data":{"succ_num":1.0}})", "相册恢复未完成：成功 0 个，失败 0 个"},
      {"error code", R"({"code":-1,"msg":"失败"})", "QQ 空间接口返回错误 -1：失败"},
  };
  sign_in_photo_owner(t);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    answer("cgi_recover_album_v2", 200, c.body, "POST");
    auto result = recover_recycle_album_command(t.app, album_args());
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error();
      // On success the command returns the JSON between the body's outermost braces, so the
      // _Callback( wrapper is gone.
      EXPECT_EQ(json::parse(*result),
                json::parse(c.body.substr(c.body.find('{'), c.body.rfind('}') - c.body.find('{') + 1)));
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

// g_tk travels in the query and everything else goes in the form. The leading spaces of signature
// and album id reach the form, so non-blank values are sent untrimmed.
TEST_F(RecycleTest, AlbumRestorePostsTheAlbumForm) {
  sign_in_photo_owner(t);
  answer("cgi_recover_album_v2", 200, R"({"code":0,"data":{"succ_num":1}})", "POST");
  ASSERT_TRUE(recover_recycle_album_command(t.app, album_args(" SIG", " A1")));
  const auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].path, kCgi + "cgi_recover_album_v2");
  EXPECT_EQ(log[0].query, "g_tk=777");
  const std::string space = t.endpoints.qzone_desktop + "/12345";
  EXPECT_EQ(form_pairs(log[0].body), (Pairs{{"inCharset", "utf-8"},
                                            {"outCharset", "utf-8"},
                                            {"hostUin", "12345"},
                                            {"notice", "0"},
                                            {"callbackFun", "_Callback"},
                                            {"format", "fs"},
                                            {"plat", "qzone"},
                                            {"source", "qzone"},
                                            {"appid", "4"},
                                            {"uin", "12345"},
                                            {"albumId", " A1"},
                                            {"pwd2sig", " SIG"},
                                            {"qzreferrer", space}}));
  EXPECT_EQ(log[0].header("Referer"), space);
  // The album restore also sends Origin, the bare desktop endpoint.
  EXPECT_EQ(log[0].header("Origin"), t.endpoints.qzone_desktop);
  EXPECT_EQ(log[0].header("Content-Type"), "application/x-www-form-urlencoded;charset=UTF-8");
}

// The photo restore compares succ_num with the number of requested ids, and an empty answer or a
// missing succ_num passes. The failure count shown is fail_num when given, else the requested
// count minus succeeded, floored at 0. Example: 3 requested and succ_num 2 alone gives 1 failed;
// succ_num 5 gives 0.
TEST_F(RecycleTest, PhotoRestoreComparesTheSuccessCountWithTheRequest) {
  struct Case {
    const char* what;
    std::string body;
    std::string error;  // "" for success
  };
  const std::vector<Case> cases = {
      {"empty answer", "", ""},
      {"no success count", R"({"code":0,"data":{"fail_num":3}})", ""},
      {"all three", R"({"code":0,"data":{"succ_num":3,"fail_num":0}})", ""},
      {"two of three, one failed", R"({"code":0,"data":{"succ_num":2,"fail_num":1}})",
       "照片恢复未完成：请求 3 张，成功 2 张，失败 1 张"},
      {"two of three, no fail count", R"({"code":0,"data":{"succ_num":2}})",
       "照片恢复未完成：请求 3 张，成功 2 张，失败 1 张"},
      {"more than requested", R"({"code":0,"data":{"succ_num":5}})", "照片恢复未完成：请求 3 张，成功 5 张，失败 0 张"},
      {"none, Qzone's fail count", R"({"code":0,"data":{"succ_num":0,"fail_num":7}})",
       "照片恢复未完成：请求 3 张，成功 0 张，失败 7 张"},
  };
  sign_in_photo_owner(t);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    answer("cgi_recover_pic_v2", 200, c.body, "POST");
    auto result = recover_recycle_photos_command(t.app, photo_args());
    if (c.error.empty()) {
      EXPECT_TRUE(result) << result.error();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

TEST_F(RecycleTest, PhotoRestorePostsThePictureListAsGiven) {
  sign_in_photo_owner(t);
  answer("cgi_recover_pic_v2", 200, "", "POST");
  // A blank signature is not judged here, and ids go out untrimmed.
  ASSERT_TRUE(recover_recycle_photos_command(t.app, photo_args({"a", " b", "c"}, " S", "T", "  ")));
  const auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, kCgi + "cgi_recover_pic_v2");
  EXPECT_EQ(log[0].query, "g_tk=777");
  const std::string space = t.endpoints.qzone_desktop + "/12345";
  // picList is the source album, "@", then the ids joined by "_": source " S" with ids a, " b", c
  // gives " S@a_ b_c".
  EXPECT_EQ(form_pairs(log[0].body), (Pairs{{"uin", "12345"},
                                            {"hostUin", "12345"},
                                            {"albumId", "T"},
                                            {"picList", " S@a_ b_c"},
                                            {"pwd2sig", "  "},
                                            {"format", "fs"},
                                            {"inCharset", "utf-8"},
                                            {"outCharset", "utf-8"},
                                            {"notice", "0"},
                                            {"callbackFun", "_Callback"},
                                            {"plat", "qzone"},
                                            {"source", "qzone"},
                                            {"appid", "4"},
                                            {"qzreferrer", space}}));
  EXPECT_EQ(log[0].header("Referer"), space);
  EXPECT_EQ(log[0].header("Content-Type"), "application/x-www-form-urlencoded;charset=UTF-8");
}

// Each check fails before any request. The album restore checks signature, then album id, then
// session. The photo restore checks for an empty id list, then the session, then the source and
// target album ids, each by blankness including U+3000.
TEST_F(RecycleTest, RestoreArgumentChecks) {
  struct Case {
    const char* what;
    bool signed_in;
    CommandBody body;
    json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"album: blank signature", false, recover_recycle_album_command, album_args(" "),
       "独立密码验证已失效，请重新验证"},
      {"album: blank id", false, recover_recycle_album_command, album_args("SIG", "\t"), "缺少回收站相册 ID"},
      {"album: no session", false, recover_recycle_album_command, album_args(), "尚未登录 QQ 空间"},
      {"photos: none chosen", false, recover_recycle_photos_command, photo_args({}), "请先选择需要恢复的照片"},
      {"photos: the session comes before the album ids", false, recover_recycle_photos_command, photo_args({"a"}, " "),
       "尚未登录 QQ 空间"},
      {"photos: blank source", true, recover_recycle_photos_command, photo_args({"a"}, " "),
       "照片缺少回收站来源相册 ID"},
      {"photos: blank target", true, recover_recycle_photos_command, photo_args({"a"}, "S", "\u3000"),
       "照片缺少恢复目标相册 ID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    t.login->session.reset();
    if (c.signed_in) sign_in_photo_owner(t);
    auto result = c.body(t.app, c.args);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
  // No case reached the server.
  EXPECT_TRUE(server.requests().empty());
}

// A 500 gives each restore a status error, but only the photo restore appends a space and the
// body, cut to 300 characters.
TEST_F(RecycleTest, RestoreErrorStatus) {
  sign_in_photo_owner(t);
  const std::string body = std::string(310, 'x').replace(0, 3, "错");  // 308 characters
  answer("cgi_recover_album_v2", 500, body, "POST");
  answer("cgi_recover_pic_v2", 500, body, "POST");
  auto album = recover_recycle_album_command(t.app, album_args());
  ASSERT_FALSE(album);
  EXPECT_EQ(album.error(), "恢复相册失败：HTTP 500 Internal Server Error");
  auto photos = recover_recycle_photos_command(t.app, photo_args());
  ASSERT_FALSE(photos);
  // 308 characters in, 300 out: the three-byte character counts as one.
  EXPECT_EQ(photos.error(), "恢复照片失败：HTTP 500 Internal Server Error 错" + std::string(299, 'x'));

  answer("cgi_recover_pic_v2", 502, "", "POST");
  photos = recover_recycle_photos_command(t.app, photo_args());
  ASSERT_FALSE(photos);
  // An empty body still leaves the separating space.
  EXPECT_EQ(photos.error(), "恢复照片失败：HTTP 502 Bad Gateway ");
}

// ---- preview --------------------------------------------------------------------------------

struct RecyclePreviewTest : ::testing::Test {
  FakeQzoneServer server;
  // preview_endpoints is static so it can run in t's initializer; server is declared first and is
  // already built.
  TestApp t{preview_endpoints(server)};

  // Sets the service and picture CDN domains to names under localhost, which the host check then
  // accepts.
  static Endpoints preview_endpoints(const FakeQzoneServer& server) {
    Endpoints e = server.endpoints();
    e.qq_service_domain = "svc.localhost";
    e.qq_picture_cdn_domain = "pic.localhost";
    return e;
  }
  std::string at(const std::string& scheme_host, const std::string& path = "/p.jpg") const {
    return scheme_host + ":" + std::to_string(server.port()) + path;
  }
  CommandResult preview(const std::string& url) {
    return load_recycle_photo_preview_command(t.app, json{{"imageUrl", url}});
  }
};

// Only the picture CDN domain, the service domain and their subdomains at any depth pass, compared
// without regard to case after surrounding white space is trimmed. Lookalike names, bare
// localhost, IP literals and a permitted name placed before "@" are refused before any request.
// ftp and https addresses pass the check and then fail in the fetch, while text without a scheme
// is invalid.
TEST_F(RecyclePreviewTest, OnlyQqPictureHostsAreFetched) {
  struct Case {
    std::string url;
    std::string error;  // "" when fetched; else how the error text begins
  };
  const std::string bad_host = "照片缩略图地址不是 QQ 图片域名";
  const std::string invalid = "照片缩略图地址无效";
  const std::vector<Case> cases = {
      {at("http://pic.localhost"), ""},
      {at("http://a.pic.localhost"), ""},
      {at("http://x.y.svc.localhost"), ""},
      {" \t" + at("http://A.PIC.localhost") + "\n ", ""},
      {at("http://evilpic.localhost"), bad_host},
      {at("http://pic.localhost.evil"), bad_host},
      {at("http://localhost"), bad_host},
      {at("http://127.0.0.1"), bad_host},
      {at("http://[::1]"), bad_host},
      {at("http://pic.localhost@127.0.0.1"), bad_host},
      // Fetched as given (the test endpoints are plain http); the plain server fails the handshake.
      {at("https://pic.localhost"), "读取照片缩略图失败：连接失败: "},
      {"ftp://pic.localhost/p.jpg", "读取照片缩略图失败：无效的请求地址：ftp://pic.localhost/p.jpg"},
      {"pic.localhost/p.jpg", invalid},
      {"/p.jpg", invalid},
      {"", invalid},
  };
  // Registered with an empty host so requests for any of the allowed names reach this handler.
  server.route("GET", "", "/p.jpg",
               [](const httplib::Request&, httplib::Response& res) { res.set_content("abc", "image/png"); });
  sign_in_photo_owner(t);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    server.clear_requests();
    auto result = preview(c.url);
    if (!c.error.empty()) {
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
      // A refused address must not have sent anything.
      EXPECT_TRUE(server.requests().empty());
      continue;
    }
    ASSERT_TRUE(result) << result.error();
    // A JSON string holding a data URL: the response's Content-Type, then the base64 of the body
    // "abc".
    EXPECT_EQ(*result, "\"data:image/png;base64,YWJj\"");
    const auto log = server.requests();
    ASSERT_EQ(log.size(), 1u);
    // Preview requests carry the recycle page as Referer, plus the session's cookie and user
    // agent.
    EXPECT_EQ(log[0].header("Referer"), t.endpoints.qzone_desktop + "/12345/photo/recycle");
    EXPECT_EQ(log[0].header("Accept"), "image/avif,image/webp,image/png,image/jpeg,image/*;q=0.8");
    EXPECT_EQ(log[0].header("Cookie"), "p_skey=K; uin=o12345");
    EXPECT_EQ(log[0].header("User-Agent"), "UA/1.0");
  }
}

// With https endpoints (as in production) an http picture address goes out over https: the
// cookies never travel in the clear, and the preview still loads from the picture host.
TEST(RecyclePreviewOverHttps, HttpAddressIsFetchedOverHttps) {
  RawHttpServer server({{"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", RawHttpServer::Then::Close, true}});
  // With the desktop endpoint on https, the http picture address is fetched over https; only the
  // picture domains change so that the address passes the host check.
  Endpoints e = production_endpoints();
  e.qzone_desktop = "https://user.localhost:1";
  e.qq_service_domain = "svc.localhost";
  e.qq_picture_cdn_domain = "pic.localhost";
  TestApp t{e};
  sign_in_photo_owner(t);
  auto result = load_recycle_photo_preview_command(
      t.app, json{{"imageUrl", "http://a.pic.localhost:" + std::to_string(server.port()) + "/p.jpg"}});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("读取照片缩略图失败：连接失败: ")) << result.error();
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  // 0x16 is the TLS record type for handshake messages, so the client opened TLS and did not send
  // plain HTTP.
  EXPECT_EQ(seen[0].substr(0, 1), "\x16") << "a TLS handshake, not a plain request";
  // The cookie never appears in the captured bytes.
  EXPECT_EQ(seen[0].find("p_skey"), std::string::npos);
  EXPECT_NE(seen[0].find("a.pic.localhost"), std::string::npos) << "the host name goes out in the greeting";
}

// The host check runs first: a bad host fails even while signed out, a good host then fails on the
// missing session, and neither sends a request.
TEST_F(RecyclePreviewTest, AddressIsJudgedBeforeTheSession) {
  auto refused = preview(at("http://evilpic.localhost"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "照片缩略图地址不是 QQ 图片域名");
  auto signed_out = preview(at("http://pic.localhost"));
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error(), "尚未登录 QQ 空间");
  EXPECT_TRUE(server.requests().empty());
}

// Nothing is routed at /missing.jpg, so the fake server answers 404 and its status text ends the
// message.
TEST_F(RecyclePreviewTest, ErrorStatus) {
  sign_in_photo_owner(t);
  auto result = preview(at("http://pic.localhost", "/missing.jpg"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "读取照片缩略图失败：HTTP 404 Not Found");
}

// ---- on the wire ----------------------------------------------------------------------------

// The names of the request's headers in order, without libcurl's Host and Content-Length.
std::vector<std::string> header_names(const std::string& request) {
  std::vector<std::string> names;
  const auto lines = head_lines(request);
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string name = lines[i].substr(0, lines[i].find(':'));
    if (name != "Host" && name != "Content-Length") names.push_back(name);
  }
  return names;
}

// A scripted reply after which the server closes the connection.
RawHttpServer::Reply closing(std::string reply) { return {std::move(reply), RawHttpServer::Then::Close}; }

// Runs each outgoing command against a scripted raw server so the exact request bytes can be
// checked.
struct RecycleWireTest : ::testing::Test {
  // Endpoints on the raw server's port.
  static Endpoints on(const RawHttpServer& server) {
    // Desktop and h5 endpoints get the raw server's port; the photo service and QQ domains are
    // bare host names.
    Endpoints e = production_endpoints();
    const std::string port = ":" + std::to_string(server.port());
    e.qzone_desktop = "http://user.localhost" + port;
    e.qzone_h5 = "http://h5.localhost" + port;
    e.qzone_photo_service = "photo.localhost";
    e.qq_service_domain = "localhost";
    e.qq_picture_cdn_domain = "pic.localhost";
    return e;
  }
  // One outgoing command with its arguments.
  struct Call {
    const char* what;
    CommandBody body;
    json args;  // "{port}" in imageUrl stands for the server's port
  };
  // Order matters: the wire tests index their expectations by position, and calls().back() must
  // stay the preview.
  static std::vector<Call> calls() {
    return {
        {"album list", list_qzone_albums_command, json::object()},
        {"album creation", create_qzone_album_command, {{"name", "相册"}}},
        {"recycle-bin list", list_recycle_albums_command, {{"pwd2sig", "SIG"}}},
        {"album restore", recover_recycle_album_command, album_args()},
        {"photo restore", recover_recycle_photos_command, photo_args()},
        {"preview", load_recycle_photo_preview_command, {{"imageUrl", "http://pic.localhost{port}/p.jpg"}}},
    };
  }
  // Each run builds a fresh signed-in app on the server's port, so runs share no session.
  static CommandResult run(const Call& call, const RawHttpServer& server) {
    TestApp t{on(server)};
    sign_in_photo_owner(t);
    json args = call.args;
    if (args.contains("imageUrl")) {
      std::string url = args["imageUrl"];
      url.replace(url.find("{port}"), 6, ":" + std::to_string(server.port()));
      args["imageUrl"] = url;
    }
    return call.body(t.app, args);
  }
};

// Header names in order, indexed like calls(). The GETs share one order, album creation ends with
// the client's default Accept, and both restores send browser-style fetch headers with
// content-type last, differing only in where Origin sits.
TEST_F(RecycleWireTest, HeadersGoOutInQzonesOrder) {
  const std::vector<std::string> get = {"Accept", "Referer", "User-Agent", "Cookie"};
  const std::vector<std::vector<std::string>> expected = {
      get,
      {"Referer", "User-Agent", "Cookie", "Origin", "content-type", "Accept"},  // the client's default Accept last
      get,
      {"Accept", "Accept-Language", "Cache-Control", "Pragma", "Origin", "Referer", "User-Agent", "Cookie", "priority",
       "sec-fetch-dest", "sec-fetch-mode", "sec-fetch-site", "content-type"},
      {"Accept", "Accept-Language", "Cache-Control", "Pragma", "Referer", "User-Agent", "Cookie", "Origin", "priority",
       "sec-fetch-dest", "sec-fetch-mode", "sec-fetch-site", "content-type"},
      get,
  };
  const auto all = calls();
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i].what);
    // A fresh server per call, so each sees exactly one request.
    RawHttpServer server({closing("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")});
    (void)run(all[i], server);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(header_names(requests[0]), expected[i]);
  }
}

// A body cut short must fail even under an error status, which shows the body is read before the
// status is judged; the entries note the exceptions.
TEST_F(RecycleWireTest, BodyIsReadBeforeTheStatusIsJudged) {
  // The head says 100 bytes, three arrive, then the connection closes.
  const std::string broken_500 =
      "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 100\r\nConnection: close\r\n\r\nabc";
  const std::vector<std::string> leads = {
      "读取相册列表响应失败：",
      "读取创建相册响应失败：",
      "读取相册回收站响应失败：",
      "读取恢复相册响应失败：",
      "网络传输失败",  // the photo restore passes the client's own text on without a prefix
      "读取照片缩略图失败：HTTP 500 Internal Server Error",  // the preview judges the status first
  };
  const auto all = calls();
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i].what);
    RawHttpServer server({closing(broken_500)});
    auto result = run(all[i], server);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(leads[i])) << result.error();
  }
}

// The media type is the first Content-Type's value up to the first ";", untrimmed. A missing or
// non-ASCII header falls back to image/jpeg, while an empty one gives an empty type.
TEST_F(RecycleWireTest, PreviewTypeComesFromTheFirstPlainContentType) {
  struct Case {
    const char* what;
    std::string headers;
    std::string body;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"none", "", "abc", "data:image/jpeg;base64,YWJj"},
      {"parameters dropped", "Content-Type: image/webp; charset=binary\r\n", "abc", "data:image/webp;base64,YWJj"},
      {"space before the parameters kept", "Content-Type: image/png ;q=1\r\n", "abc", "data:image/png ;base64,YWJj"},
      {"the first of two", "Content-Type: image/gif\r\nContent-Type: image/png\r\n", "abc",
       "data:image/gif;base64,YWJj"},
      {"not an image, still taken", "Content-Type: text/html\r\n", "abc", "data:text/html;base64,YWJj"},
      {"non-ASCII", "Content-Type: image/\xE5\x9B\xBE\r\n", "abc", "data:image/jpeg;base64,YWJj"},
      {"empty", "Content-Type:\r\n", "abc", "data:;base64,YWJj"},
      {"binary bytes", "Content-Type: image/jpeg\r\n", std::string("\x00\xff\x10", 3), "data:image/jpeg;base64,AP8Q"},
      {"empty body", "", "", "data:image/jpeg;base64,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Content-Length matches the body, so the read completes.
    RawHttpServer server({closing("HTTP/1.1 200 OK\r\n" + c.headers + "Content-Length: " +
                                  std::to_string(c.body.size()) + "\r\nConnection: close\r\n\r\n" + c.body)});
    auto result = run(calls().back(), server);
    ASSERT_TRUE(result) << result.error();
    // The result is a JSON string, so it is parsed before comparing with the plain data URL.
    EXPECT_EQ(json::parse(*result), c.answer);
  }
  // A 200 with a truncated body fails in transport, after the status has passed.
  RawHttpServer broken({closing("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nabc")});
  auto result = run(calls().back(), broken);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("读取照片缩略图失败：网络传输失败")) << result.error();
}

}  // namespace
}  // namespace tessaloom
