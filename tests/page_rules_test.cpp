// The rules of the page's shell facilities, checked directly: the fetch allow-list, the asset
// scope and byte ranges, the opener's schemes, who may call, and which paths may be written.

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "config/app_config.h"
#include "lib/base64.h"
#include "shell/asset_scope.h"
#include "shell/fetch_allow_list.h"
#include "shell/headless/headless_shell.h"
#include "shell/page_facilities.h"
#include "support/test_app.h"

namespace tessaloom::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// ---- Fetch allow-list -----------------------------------------------------------------------

struct AllowCase {
  // Passed to check_page_fetch_url exactly as written, including malformed or empty addresses.
  const char* url;
  // Whether the check is expected to return an ok Status against the production list.
  bool admitted;
};
// Lets gtest name a failing parameter by its url instead of printing raw struct bytes.
void PrintTo(const AllowCase& c, std::ostream* os) { *os << c.url; }

class ProductionAllowList : public ::testing::TestWithParam<AllowCase> {};

// The list is rebuilt for each case and must hold exactly 6 entries, so a changed endpoint set
// fails here before any verdict is compared.
TEST_P(ProductionAllowList, AdmitsOnlyTheSixHostsOverHttps) {
  auto allowed = page_fetch_allow_list(production_endpoints());
  ASSERT_TRUE(allowed) << allowed.error();
  ASSERT_EQ(allowed->size(), 6u);
  const Status checked = check_page_fetch_url(*allowed, GetParam().url);
  // A refusal streams its error text into the failure message; an admitted url adds nothing.
  EXPECT_EQ(checked.ok(), GetParam().admitted) << (checked ? "" : checked.error());
}

// Hosts match in any letter case and :443 counts as the default port. The two domain-only entries
// admit subdomains at any depth but not the bare domain. Refused: plain http, other ports,
// look-alike prefixes and suffixes, user information (even percent-encoded @), other schemes, a
// missing scheme, embedded CR/LF and the empty string.
INSTANTIATE_TEST_SUITE_P(
    Urls, ProductionAllowList,
    ::testing::Values(AllowCase{"https://h5.qzone.qq.com/proxy/domain/r.qzone.qq.com/cgi?x=1", true},
                      AllowCase{"https://H5.Qzone.QQ.com/", true}, AllowCase{"https://h5.qzone.qq.com:443/a", true},
                      AllowCase{"https://q.qlogo.cn/g?b=qq&nk=1&s=100", true},
                      AllowCase{"https://qlogo4.store.qq.com/qzone/1/1/50?123", true},
                      AllowCase{"https://photovideo.photo.qq.com/v.mp4", true},
                      AllowCase{"https://a.photo.store.qq.com/psc?/x", true},
                      AllowCase{"https://m.qpic.cn/psc?/x", true}, AllowCase{"https://deep.sub.qpic.cn/x", true},
                      // Plain HTTP is refused for every entry.
                      AllowCase{"http://h5.qzone.qq.com/", false}, AllowCase{"http://m.qpic.cn/x", false},
                      AllowCase{"http://a.photo.store.qq.com/x", false},
                      // Other ports.
                      AllowCase{"https://h5.qzone.qq.com:8443/", false}, AllowCase{"https://m.qpic.cn:444/x", false},
                      // The desktop site is not on the list.
                      AllowCase{"https://user.qzone.qq.com/12345", false},
                      // Look-alike hosts.
                      AllowCase{"https://h5.qzone.qq.com.evil.example/", false},
                      AllowCase{"https://evilqpic.cn/x", false}, AllowCase{"https://qpic.cn/x", false},
                      AllowCase{"https://m.qpic.cn.evil.example/x", false},
                      AllowCase{"https://xh5.qzone.qq.com/", false}, AllowCase{"https://photo.store.qq.com/x", false},
                      // User information, in front of an admitted host or hiding another one.
                      AllowCase{"https://user@h5.qzone.qq.com/", false},
                      AllowCase{"https://user:pw@m.qpic.cn/x", false},
                      AllowCase{"https://h5.qzone.qq.com@evil.example/", false},
                      AllowCase{"https://h5.qzone.qq.com%40evil.example/", false},
                      // Not addresses, or other schemes.
                      AllowCase{"ftp://h5.qzone.qq.com/", false}, AllowCase{"file:///etc/passwd", false},
                      AllowCase{"h5.qzone.qq.com/", false}, AllowCase{"https://h5.qzone.qq.com/\r\nX: y", false},
                      AllowCase{"", false}));

// Full-origin endpoints keep their own scheme and port, while the two bare-domain entries admit
// any subdomain; in this setup all are expected over http only.
TEST(TestAllowList, TakesTheSchemeAndPortsOfTheEndpointsFile) {
  auto endpoints = endpoints_from_json({{"qzoneH5", "http://h5.localhost:4001"},
                                        {"qqAvatar", "http://avatar.localhost:4002"},
                                        {"qzoneAvatarStore", "http://store.localhost:4003"},
                                        {"qzonePhotoVideo", "http://video.localhost:4004"},
                                        {"qzonePhotoStoreDomain", "photo.localhost"},
                                        {"qqPictureCdnDomain", "qpic.localhost"}});
  ASSERT_TRUE(endpoints) << endpoints.error();
  auto allowed = page_fetch_allow_list(*endpoints);
  ASSERT_TRUE(allowed) << allowed.error();
  // Each address reaches one entry on its own port; the domain entries are reached through the
  // subdomains a.photo and m.qpic.
  for (const char* url :
       {"http://h5.localhost:4001/x", "http://avatar.localhost:4002/g", "http://store.localhost:4003/q",
        "http://video.localhost:4004/v", "http://a.photo.localhost/p", "http://m.qpic.localhost/p"})
    EXPECT_TRUE(check_page_fetch_url(*allowed, url)) << url;
  // Never both schemes, and each origin only on its own port.
  for (const char* url : {"https://h5.localhost:4001/x", "https://m.qpic.localhost/p", "http://h5.localhost:4002/x",
                          "http://h5.localhost/x"})
    EXPECT_FALSE(check_page_fetch_url(*allowed, url)) << url;
}

// A misspelled key (qqAvatars) fails the whole file rather than being skipped; a key left out
// keeps its production value, here qzone_avatar_store.
TEST(TestAllowList, EndpointsFileRefusesUnknownKeysAndKeepsProductionValues) {
  EXPECT_FALSE(endpoints_from_json({{"qqAvatars", "http://x"}}));
  auto endpoints = endpoints_from_json({{"qqAvatar", "http://avatar.localhost:4002"}});
  ASSERT_TRUE(endpoints);
  EXPECT_EQ(endpoints->qq_avatar, "http://avatar.localhost:4002");
  EXPECT_EQ(endpoints->qzone_avatar_store, production_endpoints().qzone_avatar_store);
}

// ---- Asset scope ------------------------------------------------------------------------------

class AssetScopeTest : public ::testing::Test {
 protected:
  // Builds root/data with one picture and the database, root/cache with one video, and a secret
  // file in a sibling folder outside both.
  void SetUp() override {
    root = testing::make_temp_dir("tessaloom-assets");
    data = root / "data";
    cache = root / "cache";
    fs::create_directories(data / "images" / "a");
    fs::create_directories(cache / "videos");
    fs::create_directories(root / "outside");
    write(data / "images" / "a" / "p.jpg", "picture");
    write(cache / "videos" / "v.mp4", "video");
    write(data / "tessaloom.db", "database");
    write(root / "outside" / "secret.txt", "secret");
    // Uses the generated config's default patterns; value() is taken unchecked, so the fixture
    // depends on those patterns parsing.
    scope = asset_scope(config::build_generated_context({}).asset_scope, data, cache).value();
  }
  void TearDown() override { fs::remove_all(root); }

  // Binary mode keeps the bytes equal to the string; the temporary stream closes at the end of the
  // statement, before any check reads the file.
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  // Drops the resolved path and keeps only admit or refuse.
  Status check(const fs::path& path) const {
    auto resolved = resolve_asset_file(scope, path.string());
    if (!resolved) return resolved.failure();
    return ok_status();
  }

  // data and cache are the folders the scope's $APPDATA and $APPCACHE stand for; root is removed
  // whole in TearDown.
  fs::path root, data, cache;
  AssetScope scope;
};

TEST_F(AssetScopeTest, ServesPicturesAndCachedVideos) {
  EXPECT_TRUE(check(data / "images" / "a" / "p.jpg"));
  EXPECT_TRUE(check(cache / "videos" / "v.mp4"));
  // A "." segment does not stop an in-scope file from being served.
  EXPECT_TRUE(check(data / "images" / "a" / "." / "p.jpg"));
}

// A ".." that climbs out of images is judged where it lands. Folders, a missing file, a relative
// path and a sibling whose name only starts with "images" are refused.
TEST_F(AssetScopeTest, RefusesTheDatabaseAndEverythingOutside) {
  EXPECT_FALSE(check(data / "tessaloom.db"));
  EXPECT_FALSE(check(data / "images" / ".." / "tessaloom.db"));
  EXPECT_FALSE(check(cache / ".." / "outside" / "secret.txt"));
  EXPECT_FALSE(check(data / "images"));        // a folder, and the root itself
  EXPECT_FALSE(check(data / "images" / "a"));  // a folder
  EXPECT_FALSE(check(data / "images" / "none.jpg"));
  EXPECT_FALSE(check("images/a/p.jpg"));  // relative
  EXPECT_FALSE(check(root / "data" / "imagesx"));
}

// The target decides, not the link's place: a link in images to the database is refused, a folder
// link from the cache to outside is refused, and a link in images to the cached video is admitted.
TEST_F(AssetScopeTest, JudgesSymbolicLinksByWhereTheyLead) {
  fs::create_symlink(data / "tessaloom.db", data / "images" / "db.jpg");
  fs::create_directory_symlink(root / "outside", cache / "escape");
  fs::create_symlink(cache / "videos" / "v.mp4", data / "images" / "v.mp4");
  EXPECT_FALSE(check(data / "images" / "db.jpg"));
  EXPECT_FALSE(check(cache / "escape" / "secret.txt"));
  EXPECT_TRUE(check(data / "images" / "v.mp4"));
}

// The enforced scope is the one the patterns name: each admits the files below its folder only.
struct ScopeCase {
  std::vector<std::string> patterns;
  const char* file;  // under the test's root
  bool admitted;
};

TEST_F(AssetScopeTest, FollowsTheConfiguredPatterns) {
  fs::create_directories(data / "other" / "deep");
  write(data / "other" / "deep" / "o.txt", "other");
  const ScopeCase cases[] = {
      {{"$APPDATA/other/**/*"}, "data/other/deep/o.txt", true},
      {{"$APPDATA/other/**/*"}, "data/images/a/p.jpg", false},
      {{"$APPDATA/other/**/*"}, "cache/videos/v.mp4", false},
      {{"$APPDATA/images/a/**/*"}, "data/images/a/p.jpg", true},
      {{"$APPDATA/**/*"}, "data/tessaloom.db", true},
      {{"$APPCACHE/videos/**/*", "$APPDATA/other/**/*"}, "cache/videos/v.mp4", true},
      {{"$APPCACHE/videos/**/*", "$APPDATA/other/**/*"}, "data/other/deep/o.txt", true},
      {{"$APPCACHE/videos/**/*", "$APPDATA/other/**/*"}, "data/images/a/p.jpg", false},
      {{}, "data/images/a/p.jpg", false},
  };
  // A new scope is built for each case; the failure message shows the patterns as JSON.
  for (const ScopeCase& c : cases) {
    auto configured = asset_scope(c.patterns, data, cache);
    ASSERT_TRUE(configured) << configured.error();
    EXPECT_EQ(resolve_asset_file(*configured, (root / c.file).string()).ok(), c.admitted)
        << c.file << " with " << json(c.patterns).dump();
  }
}

// Each bad pattern sits beside a valid one, so a single unreadable pattern fails the whole list.
// Refused forms include an unknown base, an absolute path, a missing or different tail, a wildcard
// inside a name, "..", an empty segment, and a wildcard folder before the tail.
TEST(AssetScopePatterns, RefusesPatternsItCannotRead) {
  for (const char* pattern : {"$APPCONFIG/**/*", "/tmp/**/*", "$APPDATA/images/*", "$APPDATA/images", "$APPDATA/a**/*",
                              "$APPDATA/../**/*", "$APPDATA//etc/**/*", "$APPDATA/*/x/**/*", "$APPDATAimages/**/*"}) {
    auto scope = asset_scope({"$APPCACHE/**/*", pattern}, "/data", "/cache");
    ASSERT_FALSE(scope) << pattern;
    // The error is a fixed prefix followed by the raw pattern.
    EXPECT_EQ(scope.error(), std::string("无法识别的资源范围：") + pattern);
  }
}

// After the leading slash the url path is one percent-encoded absolute path, with %2F as
// separators and UTF-8 bytes decoding to characters. The query is dropped, and a relative result
// or an encoded NUL gives nullopt.
TEST(AssetUrl, DecodesThePercentEncodedAbsolutePath) {
  EXPECT_EQ(asset_path_from_url_path("/%2Fhome%2Fu%2F%E5%9B%BE.jpg"), "/home/u/图.jpg");
  EXPECT_EQ(asset_path_from_url_path("/%2Fa%2Fb.jpg?x=1"), "/a/b.jpg");
  EXPECT_EQ(asset_path_from_url_path("/relative.jpg"), std::nullopt);
  EXPECT_EQ(asset_path_from_url_path("/%2Fa%00b"), std::nullopt);
}

struct RangeCase {
  const char* name;
  // nullopt means the request had no Range header.
  std::optional<std::string_view> header;
  int status;
  std::uint64_t start, length;
};
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class AssetRanges : public ::testing::TestWithParam<RangeCase> {};

// plan_asset_answer(header, size 1000, cap 300): the cap shortens an open range, so bytes=100-
// would be 900 bytes but is served as 300. total always reports the full 1000.
TEST_P(AssetRanges, AnswersOneRangeOfAThousandBytes) {
  const RangeCase& c = GetParam();
  const AssetAnswerPlan plan = plan_asset_answer(c.header, 1000, 300);
  EXPECT_EQ(plan.status, c.status);
  EXPECT_EQ(plan.start, c.start);
  EXPECT_EQ(plan.length, c.length);
  EXPECT_EQ(plan.total, 1000u);
}

// End is inclusive, so 10-19 gives length 10. A tail of -50 starts at 950, and a tail longer than
// the file starts at 0, capped to 300. 990-5000 is clipped to 10 bytes, and only the first of
// several ranges is served. A start at the size gives 416 with length 0; reversed, other-unit and
// unreadable headers fall back to 200 with all 1000 bytes.
INSTANTIATE_TEST_SUITE_P(Headers, AssetRanges,
                         ::testing::Values(RangeCase{"none", std::nullopt, 200, 0, 1000},
                                           RangeCase{"closed", "bytes=10-19", 206, 10, 10},
                                           RangeCase{"open_capped", "bytes=100-", 206, 100, 300},
                                           RangeCase{"tail", "bytes=-50", 206, 950, 50},
                                           RangeCase{"tail_longer_than_file", "bytes=-5000", 206, 0, 300},
                                           RangeCase{"end_past_size", "bytes=990-5000", 206, 990, 10},
                                           RangeCase{"first_of_several", "bytes=0-9, 20-29", 206, 0, 10},
                                           RangeCase{"start_past_end", "bytes=1000-", 416, 0, 0},
                                           RangeCase{"reversed", "bytes=20-10", 200, 0, 1000},
                                           RangeCase{"other_unit", "items=0-1", 200, 0, 1000},
                                           RangeCase{"garbage", "bytes=a-b", 200, 0, 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AssetRangeHeader, NamesTheRangeAndTheSize) {
  EXPECT_EQ(plan_asset_answer("bytes=10-19", 1000, 0).content_range(), "bytes 10-19/1000");
  EXPECT_EQ(plan_asset_answer("bytes=2000-", 1000, 0).content_range(), "bytes */1000");
}

// ---- Opener and callers ----------------------------------------------------------------------

TEST(Opener, AdmitsMailTelephoneAndWebAddressesOnly) {
  // Admitted: mailto with an address, tel, and http(s) with a host; the scheme matches in any
  // letter case.
  for (const char* url : {"mailto:a@example.com", "tel:+8610000", "http://example.com/", "https://user.qzone.qq.com/1",
                          "HTTPS://EXAMPLE.COM"})
    EXPECT_TRUE(check_openable_url(url)) << url;
  // Refused: other schemes, mailto without an address, https without a host, free text, an
  // embedded newline, and text that begins with a dash.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share", "mailto:", "https://",
                          "not an address", "https://a.example/\nx", "-e https://x"})
    EXPECT_FALSE(check_openable_url(url)) << url;
}

// check_openable_url returns the string to hand on. For mailto it cuts the query, keeping the
// recipients and the scheme's letter case. A mailto whose recipient is only in the query is
// refused, and other schemes keep their query.
TEST(Opener, HandsOnMailAddressesWithoutTheirQuery) {
  struct Case {
    const char* url;
    std::optional<std::string> opened;  // none: refused
  };
  const Case cases[] = {
      {"mailto:a@example.com?attach=/etc/passwd", "mailto:a@example.com"},
      {"mailto:a@example.com,b@example.com?subject=x&body=y", "mailto:a@example.com,b@example.com"},
      {"MAILTO:a@example.com?Attach=%2Fetc%2Fpasswd", "MAILTO:a@example.com"},
      {"mailto:a@example.com", "mailto:a@example.com"},
      {"mailto:?attach=/etc/passwd", std::nullopt},
      {"mailto:?to=a@example.com", std::nullopt},
      {"https://example.com/?q=1", "https://example.com/?q=1"},
  };
  for (const Case& c : cases) {
    const Result<std::string> openable = check_openable_url(c.url);
    // Converts the Result to an optional so refusals compare as nullopt.
    EXPECT_EQ(openable ? std::optional<std::string>(*openable) : std::nullopt, c.opened) << c.url;
  }
}

TEST(Callers, OnlyTheAppPageInTheMainWindow) {
  const std::string origin = "tessaloom://localhost/";
  EXPECT_TRUE(is_app_page_caller("main", "tessaloom://localhost/index.html#/x", origin));
  EXPECT_FALSE(is_app_page_caller("main", "https://user.qzone.qq.com/", origin));
  EXPECT_FALSE(is_app_page_caller("main", "tessaloom://localhost.evil/", origin));
  EXPECT_FALSE(is_app_page_caller("qzone-browser", "tessaloom://localhost/index.html", origin));
  EXPECT_FALSE(is_app_page_caller("qzone-recycle-auth", "tessaloom://localhost/", origin));
  EXPECT_FALSE(is_app_page_caller("main", "tessaloom://localhost/", ""));
}

// ---- Facilities over a headless shell -----------------------------------------------------------

class FacilitiesTest : public ::testing::Test {
 protected:
  // root is declared before shell and facilities, so it is set before the shell takes its data and
  // cache folders from it. All five plugins are registered, so only the caller and argument rules
  // decide here. The main window is created so calls have a window to come from.
  FacilitiesTest()
      : root(testing::make_temp_dir("tessaloom-facilities")),
        shell(HeadlessOptions{root / "data", root / "cache", std::nullopt, {}, production_endpoints()}),
        facilities(shell, shell, production_endpoints(), "1.0.3", kOrigin,
                   {Plugin::PageHttp, Plugin::OsInfo, Plugin::Dialog, Plugin::FileSystem, Plugin::Opener}) {
    (void)shell.create_window({"main", "index.html", "Tessaloom", 1180, 760, true, ""});
  }
  ~FacilitiesTest() override { fs::remove_all(root); }

  // Defaults to the main window and app page. The promise sits in a shared_ptr so the capturing
  // lambda stays copyable, and future.get() blocks until the resolver delivers the answer.
  CommandAnswer call(const std::string& name, json args = json::object(), const std::string& label = "main",
                     const std::string& page = kPage) {
    auto answer = std::make_shared<std::promise<CommandAnswer>>();
    auto future = answer->get_future();
    facilities.call({name, std::move(args), label, page},
                    Resolver([answer](CommandAnswer a) { answer->set_value(std::move(a)); }));
    return future.get();
  }

  static constexpr char kOrigin[] = "tessaloom://localhost/";
  static constexpr char kPage[] = "tessaloom://localhost/index.html";
  fs::path root;
  HeadlessShell shell;
  PageFacilities facilities;
};

TEST_F(FacilitiesTest, AnswersTheVersionToTheAppPage) {
  // The answer body is JSON text, so the version string arrives quoted.
  const CommandAnswer version = call("version");
  EXPECT_TRUE(version.ok);
  EXPECT_EQ(version.body, "\"1.0.3\"");
}

// A desktop-site window is opened. Every facility is refused from it, and also from main while
// main shows a foreign page. The browser window survives closeCurrentWindow and no dialog is
// recorded.
TEST_F(FacilitiesTest, RefusesEveryFacilityToOtherWindowsAndPages) {
  (void)shell.create_window({"qzone-browser", "https://user.qzone.qq.com/1", "QQ 空间", 1000, 720, true, ""});
  for (const char* name : {"version", "fetch", "saveDialog", "writeFile", "openUrl", "windowExists", "focusWindow",
                           "closeCurrentWindow", "createWebWindow"}) {
    EXPECT_FALSE(call(name, {}, "qzone-browser", "https://user.qzone.qq.com/1").ok) << name;
    EXPECT_FALSE(call(name, {}, "main", "https://user.qzone.qq.com/1").ok) << name;
  }
  EXPECT_TRUE(shell.has_window("qzone-browser"));
  EXPECT_TRUE(shell.save_dialog_requests().empty());
}

TEST_F(FacilitiesTest, RefusesUnknownFacilitiesByName) {
  const CommandAnswer answer = call("setTitle", {{"title", "x"}});
  EXPECT_FALSE(answer.ok);
  // An unknown name is answered with an error that names it.
  EXPECT_EQ(answer.body, "不支持的平台功能：setTitle");
}

// writeFile is refused until saveDialog returns a path, and a cancelled dialog answers JSON null
// and grants nothing. After a choice only that path may be written: "x/.." spellings of it pass,
// other files, relative names and suffixed names do not. The data must be base64.
TEST_F(FacilitiesTest, WritesOnlyToThePathChosenInTheSaveDialog) {
  const fs::path chosen = root / "export.html";
  const fs::path other = root / "other.html";
  const json data = {{"data", base64_encode("<html>导出</html>")}};

  EXPECT_FALSE(call("writeFile", {{"path", chosen.string()}, {"data", data["data"]}}).ok);

  // The cancelled dialog is recorded too, which makes the chosen one request index 1.
  shell.set_save_dialog_answer(std::nullopt);
  EXPECT_EQ(call("saveDialog", {{"defaultPath", "a.html"}}).body, "null");

  shell.set_save_dialog_answer(chosen.string());
  const CommandAnswer picked = call("saveDialog", {{"defaultPath", "Tessaloom-说说.html"},
                                                   {"filters", {{{"name", "HTML 网页"}, {"extensions", {"html"}}}}}});
  ASSERT_TRUE(picked.ok);
  EXPECT_EQ(json::parse(picked.body), chosen.string());
  ASSERT_EQ(shell.save_dialog_requests().size(), 2u);
  EXPECT_EQ(shell.save_dialog_requests()[1].default_path, "Tessaloom-说说.html");
  EXPECT_EQ(shell.save_dialog_requests()[1].filters.at(0).extensions.at(0), "html");

  for (const fs::path& refused :
       {other, root / "sub" / ".." / "other.html", fs::path("export.html"), root / "export.html.bak"})
    EXPECT_FALSE(call("writeFile", {{"path", refused.string()}, {"data", data["data"]}}).ok) << refused;
  // None of the refused writes created the other file.
  EXPECT_FALSE(fs::exists(other));

  const CommandAnswer written =
      call("writeFile", {{"path", (root / "x" / ".." / "export.html").string()}, {"data", data["data"]}});
  ASSERT_TRUE(written.ok) << written.body;
  std::ifstream in(chosen, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "<html>导出</html>");
  // Bad base64 is refused even for the granted path.
  EXPECT_FALSE(call("writeFile", {{"path", chosen.string()}, {"data", "not base64!"}}).ok);
}

// A refused address never reaches the shell's opener.
TEST_F(FacilitiesTest, OpensOnlyAdmittedAddresses) {
  EXPECT_TRUE(call("openUrl", {{"url", "https://user.qzone.qq.com/1"}}).ok);
  EXPECT_FALSE(call("openUrl", {{"url", "file:///etc/passwd"}}).ok);
  EXPECT_EQ(shell.opened_urls(), std::vector<std::string>{"https://user.qzone.qq.com/1"});
}

// The shell receives the trimmed form that check_openable_url returns.
TEST_F(FacilitiesTest, OpensMailAddressesWithoutTheirQuery) {
  EXPECT_TRUE(call("openUrl", {{"url", "mailto:a@example.com?attach=/etc/passwd"}}).ok);
  EXPECT_EQ(shell.opened_urls(), std::vector<std::string>{"mailto:a@example.com"});
}

// One facility, its bad arguments and the exact error body expected.
struct BadArguments {
  const char* facility;
  json args;
  const char* error;
};

// Every wrong-typed or missing argument gets its own error text. The shell state afterwards shows
// none of these calls opened a dialog, an address or a window.
TEST_F(FacilitiesTest, AnswersArgumentsOfTheWrongTypeWithTheirError) {
  const BadArguments cases[] = {
      {"saveDialog", {{"filters", {{{"name", 5}}}}}, "参数 filters 中的 name 必须是字符串"},
      {"saveDialog",
       {{"filters", {{{"name", "HTML"}, {"extensions", "html"}}}}},
       "参数 filters 中的 extensions 必须是字符串数组"},
      {"saveDialog", {{"filters", {{{"extensions", {"html", 5}}}}}}, "参数 filters 中的 extensions 必须是字符串数组"},
      {"saveDialog", {{"filters", {5}}}, "参数 filters 的每一项必须是对象"},
      {"saveDialog", {{"filters", "html"}}, "参数 filters 必须是数组"},
      {"saveDialog", {{"defaultPath", 5}}, "参数 defaultPath 必须是字符串"},
      {"writeFile", {{"path", 5}}, "参数 path 必须是字符串"},
      {"writeFile", {{"data", "eA=="}}, "缺少参数 path"},
      {"openUrl", {{"url", {"https://example.com/"}}}, "参数 url 必须是字符串"},
      {"openUrl", json::object(), "缺少参数 url"},
      {"windowExists", {{"label", json::array()}}, "参数 label 必须是字符串"},
      {"focusWindow", {{"label", json::object()}}, "参数 label 必须是字符串"},
      {"createWebWindow", {{"label", 5}}, "参数 label 必须是字符串"},
      {"createWebWindow",
       {{"label", "qzone-browser"}, {"url", "https://user.qzone.qq.com/1"}, {"title", 5}},
       "参数 title 必须是字符串"},
      {"fetch", {{"url", 5}}, "参数 url 必须是字符串"},
      {"fetch", {{"url", "https://m.qpic.cn/x"}, {"method", 5}}, "参数 method 必须是字符串"},
      {"fetch", {{"url", "https://m.qpic.cn/x"}, {"headers", "Cookie: x"}}, "参数 headers 必须是对象"},
      {"fetch", {{"url", "https://m.qpic.cn/x"}, {"headers", {{"Cookie", 5}}}}, "请求头 Cookie 的值必须是字符串"},
  };
  for (const BadArguments& c : cases) {
    const CommandAnswer answer = call(c.facility, c.args);
    EXPECT_FALSE(answer.ok) << c.facility << " " << c.args.dump();
    EXPECT_EQ(answer.body, c.error) << c.facility << " " << c.args.dump();
  }
  EXPECT_TRUE(shell.save_dialog_requests().empty());
  EXPECT_TRUE(shell.opened_urls().empty());
  EXPECT_FALSE(shell.has_window("qzone-browser"));
}

// Only the label qzone-browser on the https desktop site without user information is created.
// windowExists answers JSON true or false, title and minimum sizes reach the window spec, and a
// second create for an existing label is refused.
TEST_F(FacilitiesTest, CreatesOnlyTheQzoneWindowOnTheDesktopSite) {
  EXPECT_FALSE(call("createWebWindow", {{"label", "other"}, {"url", "https://user.qzone.qq.com/1"}}).ok);
  EXPECT_FALSE(call("createWebWindow", {{"label", "qzone-browser"}, {"url", "http://user.qzone.qq.com/1"}}).ok);
  EXPECT_FALSE(call("createWebWindow", {{"label", "qzone-browser"}, {"url", "https://evil.example/"}}).ok);
  EXPECT_FALSE(call("createWebWindow", {{"label", "qzone-browser"}, {"url", "https://x@user.qzone.qq.com/"}}).ok);
  EXPECT_EQ(call("windowExists", {{"label", "qzone-browser"}}).body, "false");

  const CommandAnswer created = call("createWebWindow", {{"label", "qzone-browser"},
                                                         {"url", "https://user.qzone.qq.com/12345"},
                                                         {"title", "QQ 空间"},
                                                         {"width", 1000},
                                                         {"height", 720},
                                                         {"minWidth", 480},
                                                         {"minHeight", 500}});
  ASSERT_TRUE(created.ok) << created.body;
  EXPECT_EQ(call("windowExists", {{"label", "qzone-browser"}}).body, "true");
  const auto window = shell.window("qzone-browser");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->spec.title, "QQ 空间");
  EXPECT_EQ(window->spec.min_width, 480);
  EXPECT_EQ(window->spec.min_height, 500);
  EXPECT_TRUE(call("focusWindow", {{"label", "qzone-browser"}}).ok);
  EXPECT_TRUE(shell.window("qzone-browser")->focused);
  EXPECT_FALSE(call("createWebWindow", {{"label", "qzone-browser"}, {"url", "https://user.qzone.qq.com/1"}}).ok);
}

// A refused address is named in the error. An Authorization header or a POST is refused even for
// an admitted host.
TEST_F(FacilitiesTest, RefusesFetchesOutsideTheListBeforeSendingAnything) {
  const CommandAnswer desktop = call("fetch", {{"url", "https://user.qzone.qq.com/1"}});
  EXPECT_FALSE(desktop.ok);
  EXPECT_EQ(desktop.body, "不允许请求该地址：https://user.qzone.qq.com/1");
  EXPECT_FALSE(call("fetch", {{"url", "https://m.qpic.cn/x"}, {"headers", {{"Authorization", "x"}}}}).ok);
  EXPECT_FALSE(call("fetch", {{"url", "https://m.qpic.cn/x"}, {"method", "POST"}}).ok);
}

// With only OsInfo registered, the other plugins' facilities are refused from a valid caller,
// while version is still answered.
TEST(FacilityPlugins, FacilitiesOfUnregisteredPluginsAreRefused) {
  const fs::path root = testing::make_temp_dir("tessaloom-plugins");
  HeadlessShell shell(HeadlessOptions{root / "data", root / "cache", std::nullopt, {}, production_endpoints()});
  (void)shell.create_window({"main", "index.html", "Tessaloom", 1180, 760, true, ""});
  PageFacilities facilities(shell, shell, production_endpoints(), "1.0.3", "tessaloom://localhost/", {Plugin::OsInfo});
  for (const char* name : {"fetch", "saveDialog", "writeFile", "openUrl", "version"}) {
    std::optional<CommandAnswer> answer;
    facilities.call({name, {{"url", "https://m.qpic.cn/x"}}, "main", "tessaloom://localhost/"},
                    Resolver([&](CommandAnswer a) { answer = std::move(a); }));
    // The answer is set by the time call returns, so this setup resolves synchronously.
    ASSERT_TRUE(answer) << name;
    EXPECT_EQ(answer->ok, std::string(name) == "version") << name << ": " << answer->body;
  }
  EXPECT_TRUE(shell.opened_urls().empty());
  fs::remove_all(root);
}

// closeCurrentWindow closes the calling window, main here.
TEST_F(FacilitiesTest, ClosesTheCallersWindow) {
  EXPECT_TRUE(call("closeCurrentWindow").ok);
  EXPECT_FALSE(shell.has_window("main"));
}

}  // namespace
}  // namespace tessaloom::shell
