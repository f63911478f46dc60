/*
 * Tests the load_archived_video command and download_video. A body is accepted by its content type
 * or by an ftyp signature, and a cached copy larger than 1024 bytes is reused. The tests also
 * cover error texts for rows that yield no video, retries across four request variants, cookies
 * over redirects, streamed and cut-off bodies, and size limits. RawHttpServer sends byte-exact
 * replies, while MediaServerTest routes handlers by host and logs requests. Nearly every test also
 * checks that no .part file is left in the video folder.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/browse/video_copies.h"
#include "archive/database.h"
#include "support/archive_rows.h"
#include "support/fake_feed.h"
#include "support/fake_qzone_server.h"
#include "support/files.h"
#include "support/media_server.h"
#include "support/raw_http_server.h"
#include "support/test_app.h"

namespace tessaloom {
namespace {

namespace fs = std::filesystem;
using testing::FakeQzoneServer;
using testing::insert_dynamic;
using testing::LoggedRequest;
using testing::RawHttpServer;
using testing::read_file;
using testing::sign_in_as;
using testing::TestApp;
using testing::video_block;
using testing::write_file;

// The uin the tests sign in as; copy file names start with it.
const std::string kOwner = "10001";

// Returns size bytes: a 4-byte box length, then ftypisom, which puts ftyp at offset 4, padded with
// 'v'; a size below 12 truncates the header.
std::string mp4(std::size_t size = 2000) {
  std::string body = std::string("\0\0\0\x20", 4) + "ftypisom";
  body.resize(size, 'v');
  return body;
}

fs::path video_folder(const TestApp& t) { return t.root / "cache" / "videos"; }
// For example, copy_of(t, 9) is root/cache/videos/10001-9.mp4.
fs::path copy_of(const TestApp& t, std::int64_t id, const std::string& uin = kOwner) {
  return video_folder(t) / (uin + "-" + std::to_string(id) + ".mp4");
}

// With the error_code overload, a missing folder leaves the iterator at its end, so the result is
// simply empty.
std::vector<fs::path> leftover_parts(const TestApp& t) {
  std::vector<fs::path> parts;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(video_folder(t), ignored))
    if (entry.path().extension() == ".part") parts.push_back(entry.path());
  return parts;
}

// Turns a command that no handler answered into an error answer, so tests can always read ok and
// body.
shell::CommandAnswer load_video(TestApp& t, std::int64_t id) {
  auto answer = t.call("load_archived_video", {{"id", id}});
  return answer ? *answer : shell::answer_error("not handled");
}

// ---- acceptance of a body -------------------------------------------------------------------

struct BodyCase {
  // Also used as the gtest parameter name, so it may hold only identifier characters.
  std::string name;
  std::string head_lines;  // header lines after the status line, each ending in CRLF
  std::string body;
  std::optional<std::string> refusal;  // the answer when every variant is refused
};
void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class VideoBody : public ::testing::TestWithParam<BodyCase> {};

TEST_P(VideoBody, IsTakenByContentTypeOrSignature) {
  const auto& c = GetParam();
  const std::string reply =
      "HTTP/1.1 200 OK\r\n" + c.head_lines + "Content-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body;
  // Four identical replies, each followed by closing the connection; a refused body is requested
  // once per variant, four times in all.
  RawHttpServer server(std::vector<RawHttpServer::Reply>(4, {reply, RawHttpServer::Then::Close}));
  TestApp t;
  sign_in_as(t, kOwner);
  const auto id = insert_dynamic(t, {.video_json = video_block({server.url("/v.mp4")})});
  const auto answer = load_video(t, id);
  if (c.refusal) {
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.body, *c.refusal);
    EXPECT_FALSE(fs::exists(copy_of(t, id)));
    EXPECT_EQ(server.requests().size(), 4u);
  } else {
    ASSERT_TRUE(answer.ok) << answer.body;
    // A successful answer is the copy's path encoded as a JSON string.
    EXPECT_EQ(answer.body, nlohmann::json(copy_of(t, id).string()).dump());
    EXPECT_EQ(read_file(copy_of(t, id)), c.body);
    // An accepted body ends the attempts after a single request.
    EXPECT_EQ(server.requests().size(), 1u);
  }
  EXPECT_TRUE(leftover_parts(t).empty());
}

// Common prefix of the refusal; each case appends the reported content type, or a fixed text when
// there is none, and a closing bracket.
const std::string kNotVideo = "所有视频地址均加载失败：QQ 返回了非视频内容（";

// Traced cases: octet-stream and a type in capitals are taken whatever the bytes, as is an empty
// video body. ftyp at offset 4 overrides a text/html type, and ftyp at offset 8 counts with no
// type at all. ftyp at offset 9, or at offset 4 in an 11-byte body, is refused, and a non-ASCII
// type is reported as unknown.
INSTANTIATE_TEST_SUITE_P(
    VideoCopies, VideoBody,
    ::testing::Values(
        BodyCase{"OctetStreamWhateverTheBytes", "Content-Type: application/octet-stream\r\n", "just bytes",
                 std::nullopt},
        BodyCase{"CapitalVideoType", "Content-Type: VIDEO/MP4\r\n", "abc", std::nullopt},
        BodyCase{"EmptyBodyOfVideoType", "Content-Type: video/mp4\r\n", "", std::nullopt},
        BodyCase{"HtmlWithFtypAtFour", "Content-Type: text/html\r\n", mp4(5000), std::nullopt},
        BodyCase{"FtypAtEightWithoutType", "", "12345678ftyp", std::nullopt},
        BodyCase{"NoTypeNoSignature", "", "<html>no video here</html>", kNotVideo + "未知类型）"},
        BodyCase{"ElevenBytesWithFtyp", "Content-Type: text/plain\r\n", "1234ftypiso", kNotVideo + "text/plain）"},
        BodyCase{"FtypPastEight", "Content-Type: text/plain\r\n", "123456789ftyp", kNotVideo + "text/plain）"},
        BodyCase{"TypeNotPlainAscii", "Content-Type: video/\xE8\xA7\x86\r\n", "no signature",
                 kNotVideo + "未知类型）"}),
    [](const auto& info) { return info.param.name; });

// ---- cached copies and the archive row ------------------------------------------------------

class VideoCopy : public testing::MediaServerTest {
 protected:
  // Passes kOwner to MediaServerTest.
  VideoCopy() : MediaServerTest(kOwner) {}
};

// No server is routed and the database file is never created, so a copy of 1025 bytes is answered
// before the archive is opened.
TEST_F(VideoCopy, CopyOf1025BytesIsAnsweredWithoutDatabaseOrNetwork) {
  write_file(copy_of(t, 9), std::string(1025, 'v'));
  const auto answer = load_video(t, 9);
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.body, nlohmann::json(copy_of(t, 9).string()).dump());
  EXPECT_FALSE(fs::exists(t.root / "data" / kArchiveDatabaseFile));
}

// The reuse threshold is strict: a copy of exactly 1024 bytes is fetched again and overwritten.
TEST_F(VideoCopy, CopyOf1024BytesIsDownloadedAgain) {
  serve("qpic", "/v.mp4", [](httplib::Response& res) { res.set_content(mp4(), "video/mp4"); });
  const auto id = insert_dynamic(t, {.video_json = video_block({url("qpic", "/v.mp4")})});
  write_file(copy_of(t, id), std::string(1024, 'x'));
  const auto answer = load_video(t, id);
  ASSERT_TRUE(answer.ok) << answer.body;
  EXPECT_EQ(read_file(copy_of(t, id)), mp4());
  ASSERT_EQ(requests_to("/v.mp4").size(), 1u);
  const LoggedRequest sent = requests_to("/v.mp4")[0];
  // The Accept header must match exactly, q-values included.
  EXPECT_EQ(sent.header("Accept"), "video/mp4,video/*;q=0.9,application/octet-stream;q=0.8,*/*;q=0.5");
  EXPECT_EQ(sent.header("Cookie"), cookie_header_from(t.login->session->cookies));
  // The Referer is the desktop endpoint with a trailing slash.
  EXPECT_EQ(sent.header("Referer"), t.endpoints.qzone_desktop + "/");
}

TEST_F(VideoCopy, RowsAndAddressesThatGiveNoVideo) {
  clear_login_session(*t.login);
  write_file(copy_of(t, 9), std::string(2000, 'v'));
  // A copy that would otherwise be reused is still refused while signed out, so the login check
  // comes before the cache.
  EXPECT_EQ(load_video(t, 9).body, "尚未登录 QQ 空间");
  sign_in_as(t, kOwner);
  const auto none = insert_dynamic(t, {.cell_id = "none"});
  EXPECT_EQ(load_video(t, none).body, "该归档没有可用的视频地址");
  // A row owned by another uin is reported as missing from the current account.
  const auto other = insert_dynamic(t, {.owner = "20002", .video_json = video_block({url("qpic", "/v.mp4")})});
  EXPECT_EQ(load_video(t, other).body, "当前账号中不存在这条视频归档");
}

// One address answers 403 and the other is not routed; each is requested once per variant, four
// times.
TEST_F(VideoCopy, RefusedEverywhereWithA403AnswersTheFixedText) {
  serve("qpic", "/old.mp4", [](httplib::Response& res) { res.status = 403; });
  const auto id =
      insert_dynamic(t, {.video_json = video_block({url("qpic", "/old.mp4"), url("qpic", "/missing.mp4")})});
  const auto answer = load_video(t, id);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.body, std::string(kVideoRefusedText));
  EXPECT_EQ(requests_to("/old.mp4").size(), 4u);
  EXPECT_EQ(requests_to("/missing.mp4").size(), 4u);
}

TEST_F(VideoCopy, NoneRefusedWithA403AnswersTheLastError) {
  const auto id = insert_dynamic(t, {.video_json = video_block({url("qpic", "/missing.mp4")})});
  // With no 403 among the failures, the answer carries the last HTTP status.
  EXPECT_EQ(load_video(t, id).body, "所有视频地址均加载失败：HTTP 404 Not Found");
}

TEST_F(VideoCopy, ForbiddenFirstVariantThenWritten) {
  // Atomic because the handler runs on the server's threads.
  std::atomic<int> calls{0};
  serve("qpic", "/v.mp4", [&](httplib::Response& res) {
    // Only the first variant is refused; the second request succeeds, so a 403 moves on to the
    // next variant.
    if (calls++ == 0) res.status = 403;
    else res.set_content(mp4(), "video/mp4");
  });
  const auto id = insert_dynamic(t, {.video_json = video_block({url("qpic", "/v.mp4")})});
  const auto answer = load_video(t, id);
  ASSERT_TRUE(answer.ok) << answer.body;
  EXPECT_EQ(read_file(copy_of(t, id)), mp4());
}

// The first address redirects to a different host; the redirected request must go out without the
// session cookie.
TEST_F(VideoCopy, CookieStaysWithQqHostsOverRedirects) {
  serve("qpic", "/v.mp4", [&](httplib::Response& res) { res.set_redirect(url("evil", "/cdn.mp4")); });
  serve("evil", "/cdn.mp4", [](httplib::Response& res) { res.set_content(mp4(), "video/mp4"); });
  const auto id = insert_dynamic(t, {.video_json = video_block({url("qpic", "/v.mp4")})});
  ASSERT_TRUE(load_video(t, id).ok);
  EXPECT_NE(requests_to("/v.mp4").at(0).header("Cookie"), "");
  EXPECT_EQ(requests_to("/cdn.mp4").at(0).header("Cookie"), "");
}

TEST_F(VideoCopy, StreamedBodyArrivesWhole) {
  std::string big = mp4(6 * 1024 * 1024 + 7);
  // Bytes after the 12-byte header follow a position-dependent pattern, so a misplaced or repeated
  // chunk changes the content.
  for (std::size_t i = 12; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
  serve("qpic", "/big.mp4", [&](httplib::Response& res) {
    res.set_chunked_content_provider("video/mp4", [&](std::size_t offset, httplib::DataSink& sink) {
      // Chunks of 100,000 bytes, with a shorter last chunk; big is captured by reference and
      // outlives the server calls within this test.
      const std::size_t piece = std::min<std::size_t>(100'000, big.size() - offset);
      sink.write(big.data() + offset, piece);
      if (offset + piece == big.size()) sink.done();
      return true;
    });
  });
  const auto id = insert_dynamic(t, {.video_json = video_block({url("qpic", "/big.mp4")})});
  ASSERT_TRUE(load_video(t, id).ok);
  // EXPECT_TRUE on == keeps a failure from printing megabytes of body.
  EXPECT_TRUE(read_file(copy_of(t, id)) == big);
  EXPECT_TRUE(leftover_parts(t).empty());
}

TEST_F(VideoCopy, BodyCutShortLeavesNoCopy) {
  // The declared length is 5000 but only 3000 bytes arrive before the close.
  RawHttpServer raw(std::vector<RawHttpServer::Reply>(
      4, {"HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 5000\r\n\r\n" + mp4(3000),
          RawHttpServer::Then::Close}));
  const auto id = insert_dynamic(t, {.video_json = video_block({raw.url("/cut.mp4")})});
  const auto answer = load_video(t, id);
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.body.starts_with("所有视频地址均加载失败：读取视频数据失败：")) << answer.body;
  EXPECT_FALSE(fs::exists(copy_of(t, id)));
  EXPECT_TRUE(leftover_parts(t).empty());
}

// Video bodies are held to the download client's limit (small here) like pictures: a chunked
// body is cut where it passes the limit and its temporary file removed, every variant alike.
TEST(VideoSizeLimit, ChunkedBodyPastTheLimitIsCutAndItsTemporaryFileRemoved) {
  constexpr std::uint64_t kLimit = 4096;
  // A chunked reply declares no length, so the limit can only be hit while the body is read.
  const RawHttpServer::Reply over{
      testing::chunked_reply("HTTP/1.1 200 OK", "Content-Type: video/mp4\r\n", mp4(300'000)),
      RawHttpServer::Then::Close};
  // Four over-limit replies for the first call's variants, then one reply of exactly kLimit bytes
  // for the second call.
  RawHttpServer server({over,
                        over,
                        over,
                        over,
                        {testing::chunked_reply("HTTP/1.1 200 OK", "Content-Type: video/mp4\r\n", mp4(kLimit)),
                         RawHttpServer::Then::Close}});
  const fs::path folder = testing::make_temp_dir("video-limit");
  // value() throws if the client cannot be built, which ends the test.
  const HttpClient client = build_http_client({.max_body_bytes = kLimit}).value();
  const QzoneCredentials credentials{kOwner, "p_skey=K", "UA/1.0", 1};
  const VideoSource source{client, production_endpoints(), credentials};
  CopiesInProgress copies;
  const CopyRegistration registration(copies, kOwner, 1);

  const auto refused = download_video(source, folder / "v.mp4", {server.url("/big.mp4")}, registration);
  ASSERT_FALSE(refused);
  // The refusal uses the same 1 GB text even though this client's limit is 4096 bytes.
  EXPECT_EQ(refused.error(), "所有视频地址均加载失败：视频超过 1 GB 安全限制");
  EXPECT_TRUE(fs::is_empty(folder)) << "no copy and no temporary file";
  EXPECT_EQ(server.requests().size(), 4u);

  // A body of exactly kLimit bytes is saved, so the limit is inclusive.
  const auto saved = download_video(source, folder / "v.mp4", {server.url("/limit.mp4")}, registration);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(read_file(*saved) == mp4(kLimit));
  fs::remove_all(folder);
}

// The copy command's client holds the cap: a declared length one byte over it is refused before
// the body is read.
TEST(VideoSizeLimit, DeclaredLengthOverTheCapIsRefused) {
  // Only headers are sent, so a refusal can come from the declared length alone.
  RawHttpServer server(std::vector<RawHttpServer::Reply>(
      4, {"HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: " + std::to_string(MAX_VIDEO_BYTES + 1) +
              "\r\n\r\n",
          RawHttpServer::Then::Close}));
  TestApp t;
  sign_in_as(t, kOwner);
  const auto id = insert_dynamic(t, {.video_json = video_block({server.url("/big.mp4")})});
  const auto answer = load_video(t, id);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.body, "所有视频地址均加载失败：视频超过 1 GB 安全限制");
  EXPECT_FALSE(fs::exists(copy_of(t, id)));
  EXPECT_TRUE(leftover_parts(t).empty());
}

}  // namespace
}  // namespace tessaloom
