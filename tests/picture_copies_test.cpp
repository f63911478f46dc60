/*
 * Tests how archived pictures are found, checked and downloaded for the signed-in account. Format
 * detection reads the first bytes, and the missing-picture check looks at length, GIF signature
 * and screen size together. load_archived_image answers from a stored copy under data/images/<uin>
 * before it touches the database. Otherwise it downloads the row's addresses, trying each one with
 * four header variants, keeping cookies to the original host, limiting size and redirects, and
 * holding at most four downloads at once in a queue whose waiters keep no pool worker. Raw-server
 * tests drive declared and chunked body lengths against the size limit.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/browse/picture_copies.h"
#include "archive/database.h"
#include "support/archive_rows.h"
#include "support/eventually.h"
#include "support/fake_feed.h"
#include "support/fake_qzone_server.h"
#include "support/files.h"
#include "support/media_server.h"
#include "support/raw_http_server.h"
#include "support/signed_in_app.h"
#include "support/test_app.h"
#include "support/thread_supply.h"

namespace tessaloom {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::FakeQzoneServer;
using testing::insert_dynamic;
using testing::LoggedRequest;
using testing::one_picture_block;
using testing::pictures_block;
using testing::RawHttpServer;
using testing::read_file;
using testing::sign_in_as;
using testing::TestApp;
using testing::write_file;

// The uin each fixture signs in as; it also names the account's picture folder.
const std::string kOwner = "10001";

// Starts with the three bytes the format test maps to "jpg", then pads with 'j' up to size; a size
// below 3 would cut the signature short.
std::string jpeg(std::size_t size = 100) {
  std::string body = "\xFF\xD8\xFF";
  body.resize(size, 'j');
  return body;
}

// A GIF of the given length whose logical screen is width x height.
std::string gif(std::size_t length, const char* signature, unsigned width, unsigned height) {
  // The signature is copied up to its first NUL, so it must be a C string. Width and height follow
  // as two little-endian 16-bit values; for example, width 340 (0x154) appends 0x54 then 0x01.
  std::string body = signature;
  body += static_cast<char>(width & 0xFF);
  body += static_cast<char>(width >> 8);
  body += static_cast<char>(height & 0xFF);
  body += static_cast<char>(height >> 8);
  // Pads with zero bytes to the exact length the placeholder check compares against; a length
  // under signature plus four would truncate the screen size.
  body.resize(length, '\0');
  return body;
}

// ---- formats and placeholders ---------------------------------------------------------------

struct FormatCase {
  // Doubles as the generated test name and as what PrintTo shows instead of the raw bytes.
  std::string name;
  std::string bytes;
  std::optional<std::string> extension;
};
// gtest calls this overload, so failures print the case name rather than unprintable signature
// bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class PictureFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(PictureFormat, IsReadFromTheFirstBytes) {
  // The result is turned into an optional string so that "no format" can be compared directly with
  // std::nullopt.
  const auto found = picture_extension_for(GetParam().bytes);
  EXPECT_EQ(found ? std::optional<std::string>(*found) : std::nullopt, GetParam().extension);
}

// The cases pin the exact boundaries. "BM" alone is enough for bmp but "B" is not. PNG needs all
// eight signature bytes, so seven fail. Eleven RIFF bytes fail while twelve ending in WEBP pass.
// The brand after "ftyp" at offset 4 picks avif for avif or avis, and nothing for isom.
INSTANTIATE_TEST_SUITE_P(PictureCopies, PictureFormat,
                         ::testing::Values(FormatCase{"ExactlyBM", "BM", "bmp"},
                                           FormatCase{"OneByte", "B", std::nullopt},
                                           FormatCase{"TwoOtherBytes", "\xFF\xD8", std::nullopt},
                                           FormatCase{"JpegOfThreeBytes", "\xFF\xD8\xFF", "jpg"},
                                           FormatCase{"Png", std::string("\x89PNG\r\n\x1A\n", 8), "png"},
                                           FormatCase{"PngCutShort", std::string("\x89PNG\r\n\x1A", 7), std::nullopt},
                                           FormatCase{"Gif87", "GIF87a", "gif"}, FormatCase{"Gif89", "GIF89a..", "gif"},
                                           FormatCase{"BitmapLonger", "BMxyz", "bmp"},
                                           FormatCase{"ElevenUnknownBytes", "RIFFxxxxWEB", std::nullopt},
                                           FormatCase{"Webp", "RIFFxxxxWEBP", "webp"},
                                           FormatCase{"Avif", "xxxxftypavif", "avif"},
                                           FormatCase{"AvifSequence", "xxxxftypavis", "avif"},
                                           FormatCase{"Mp4IsNoPicture", "xxxxftypisom", std::nullopt}),
                         [](const auto& info) { return info.param.name; });

struct PlaceholderCase {
  std::string name;
  std::string bytes;
  // Whether is_missing_picture_placeholder must report this body as the placeholder.
  bool placeholder;
};
void PrintTo(const PlaceholderCase& c, std::ostream* os) { *os << c.name; }

class MissingPicturePlaceholder : public ::testing::TestWithParam<PlaceholderCase> {};

TEST_P(MissingPicturePlaceholder, IsKnownByLengthSignatureAndScreenSize) {
  EXPECT_EQ(is_missing_picture_placeholder(GetParam().bytes), GetParam().placeholder);
}

// A body counts as the placeholder only when length, signature and screen all match one known
// form. Changing any one of them gives false: 1548 bytes instead of 1547, GIF89a instead of
// GIF87a, or height 321 instead of 320. The last case is seven bytes, too short to hold the screen
// size.
INSTANTIATE_TEST_SUITE_P(PictureCopies, MissingPicturePlaceholder,
                         ::testing::Values(PlaceholderCase{"Small87", gif(1547, "GIF87a", 98, 98), true},
                                           PlaceholderCase{"Small87Other", gif(1643, "GIF87a", 99, 99), true},
                                           PlaceholderCase{"Large89", gif(2038, "GIF89a", 340, 320), true},
                                           PlaceholderCase{"Larger89", gif(2687, "GIF89a", 340, 320), true},
                                           PlaceholderCase{"SameLengthOtherScreen", gif(2038, "GIF89a", 340, 321),
                                                           false},
                                           PlaceholderCase{"OtherSignature", gif(1547, "GIF89a", 98, 98), false},
                                           PlaceholderCase{"OneByteLonger", gif(1548, "GIF87a", 98, 98), false},
                                           PlaceholderCase{"ShorterThanTen", "GIF87a\x62", false}),
                         [](const auto& info) { return info.param.name; });

// ---- stored copies --------------------------------------------------------------------------

class StoredPicture : public ::testing::Test {
 protected:
  // Loads need a session; without one they answer with the not-signed-in message before any
  // lookup.
  StoredPicture() { sign_in_as(t, kOwner); }

  // Stored copies are named "<id>-<index>.<ext>" inside this folder; id -7 with index 3 gives
  // "-7-3.jpg".
  fs::path folder() const { return t.root / "data" / "images" / kOwner; }
  // t.call yields an empty optional when no command handles the name; that becomes an error answer
  // so assertions always have a body.
  shell::CommandAnswer load(std::int64_t id, std::uint64_t index = 0) {
    auto answer = t.call("load_archived_image", {{"id", id}, {"pictureIndex", index}});
    return answer ? *answer : shell::answer_error("not handled");
  }
  // A successful load answers with the path as a JSON string, so the expectation is built the same
  // way, with quotes and escapes.
  std::string path_answer(const fs::path& path) const { return nlohmann::json(path.string()).dump(); }
  // Shows whether the load reached the archive database, which is created on first use.
  bool database_exists() const { return fs::exists(t.root / "data" / kArchiveDatabaseFile); }

  TestApp t;
};

TEST_F(StoredPicture, ThirtyThreeBytesAreAnsweredWithoutTheDatabase) {
  // The content is plain 'p' bytes, not a real PNG: a stored copy is accepted by its size, and 33
  // bytes is enough.
  write_file(folder() / "5-0.png", std::string(33, 'p'));
  const auto answer = load(5);
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.body, path_answer(folder() / "5-0.png"));
  EXPECT_FALSE(database_exists());
}

// At 32 bytes the copy is skipped but kept. The lookup falls through to the database, which gets
// created, and which has no row 5.
TEST_F(StoredPicture, ThirtyTwoBytesAreIgnored) {
  write_file(folder() / "5-0.png", std::string(32, 'p'));
  const auto answer = load(5);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.body, "当前账号中不存在这条图片归档");
  EXPECT_TRUE(database_exists());
  EXPECT_TRUE(fs::exists(folder() / "5-0.png"));
}

// With both copies present the jpg one is answered; negative ids work in file names as well.
TEST_F(StoredPicture, JpgIsPreferredToPng) {
  write_file(folder() / "-7-3.png", std::string(40, 'p'));
  write_file(folder() / "-7-3.jpg", std::string(40, 'j'));
  EXPECT_EQ(load(-7, 3).body, path_answer(folder() / "-7-3.jpg"));
  EXPECT_FALSE(database_exists());
}

// A stored placeholder GIF is removed from disk and the search moves on to the next extension,
// here bmp.
TEST_F(StoredPicture, StoredPlaceholderIsDeletedAndTheSearchGoesOn) {
  write_file(folder() / "5-0.gif", gif(1643, "GIF87a", 99, 99));
  write_file(folder() / "5-0.bmp", std::string(40, 'b'));
  EXPECT_EQ(load(5).body, path_answer(folder() / "5-0.bmp"));
  EXPECT_FALSE(fs::exists(folder() / "5-0.gif"));
  EXPECT_FALSE(database_exists());
}

// The sign-in check runs before the folder lookup, so an existing copy does not help.
TEST_F(StoredPicture, SignedOutFailsEvenWithACopy) {
  write_file(folder() / "5-0.jpg", jpeg());
  clear_login_session(*t.login);
  EXPECT_EQ(load(5).body, "尚未登录 QQ 空间");
}

// Signing in as 20002 switches to that account's folder, so 10001's copy is not found.
TEST_F(StoredPicture, AnotherAccountDoesNotSeeTheCopy) {
  write_file(folder() / "5-0.jpg", jpeg());
  sign_in_as(t, "20002");
  EXPECT_EQ(load(5).body, "当前账号中不存在这条图片归档");
}

// A uin with anything but digits could point outside the images folder. It is refused before any
// directory is created.
TEST_F(StoredPicture, UinThatIsNotAllDigitsIsRefused) {
  LoginSession session = *t.login->session;
  session.uin = "../10001";
  testing::sign_in_with(t, session);
  EXPECT_EQ(load(5).body, "无法创建图片归档目录：账号 uin 不是纯数字");
  EXPECT_FALSE(fs::exists(t.root / "data" / "images"));
}

// Index 1 is past the one stored picture. A row owned by 20002 is invisible to 10001. A row
// without pictures gives the same no-address message as a bad index.
TEST_F(StoredPicture, IndexPastThePicturesAndOtherAccountsRows) {
  const auto id = insert_dynamic(t, {.pictures_json = pictures_block({"http://127.0.0.1:1/a"})});
  EXPECT_EQ(load(id, 1).body, "该图片没有保存可用的 QQ 地址");
  const auto other = insert_dynamic(t, {.owner = "20002", .pictures_json = pictures_block({"http://127.0.0.1:1/a"})});
  EXPECT_EQ(load(other).body, "当前账号中不存在这条图片归档");
  const auto none = insert_dynamic(t, {.cell_id = "none"});
  EXPECT_EQ(load(none).body, "该图片没有保存可用的 QQ 地址");
}

// ---- downloads ------------------------------------------------------------------------------

class PictureDownload : public testing::MediaServerTest {
 protected:
  PictureDownload() : MediaServerTest(kOwner) {}
  shell::CommandAnswer load(std::int64_t id, std::uint64_t index = 0) {
    auto answer = t.call("load_archived_image", {{"id", id}, {"pictureIndex", index}});
    return answer ? *answer : shell::answer_error("not handled");
  }
  fs::path folder() const { return t.root / "data" / "images" / kOwner; }
};

// The first request to /a.jpg gets 403 and the second variant of the same address succeeds, so
// /b.jpg is never requested. The first variant carries the session cookie, desktop Referer,
// Accept, Accept-Language and the session's User-Agent. The second keeps the cookie and drops the
// Referer.
TEST_F(PictureDownload, ForbiddenFirstVariantThenSavedFromTheSecond) {
  // Atomic because the handler runs on the media server's threads.
  std::atomic<int> calls{0};
  serve("qpic", "/a.jpg", [&](httplib::Response& res) {
    if (calls++ == 0) res.status = 403;
    else res.set_content(jpeg(), "image/jpeg");
  });
  const auto id =
      insert_dynamic(t, {.pictures_json = one_picture_block({url("qpic", "/a.jpg"), url("qpic", "/b.jpg")})});

  const auto answer = load(id);
  ASSERT_TRUE(answer.ok) << answer.body;
  const fs::path saved = folder() / (std::to_string(id) + "-0.jpg");
  EXPECT_EQ(answer.body, nlohmann::json(saved.string()).dump());
  EXPECT_EQ(read_file(saved), jpeg());
  EXPECT_TRUE(requests_to("/b.jpg").empty());
  // No file with the ".part" extension may remain in the folder once the copy is saved.
  for (const auto& entry : fs::directory_iterator(folder()))
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();

  const auto tried = requests_to("/a.jpg");
  ASSERT_EQ(tried.size(), 2u);
  EXPECT_EQ(tried[0].header("Cookie"), cookie_header_from(t.login->session->cookies));
  EXPECT_EQ(tried[0].header("Referer"), t.endpoints.qzone_desktop + "/");
  EXPECT_EQ(tried[0].header("Accept"), "image/avif,image/webp,image/png,image/jpeg,image/*,*/*;q=0.8");
  EXPECT_EQ(tried[0].header("Accept-Language"), "zh-CN,zh;q=0.9,en;q=0.8,en-GB;q=0.7,en-US;q=0.6,zh-TW;q=0.5");
  EXPECT_EQ(tried[0].header("User-Agent"), t.login->session->user_agent);
  EXPECT_NE(tried[1].header("Cookie"), "");
  EXPECT_EQ(tried[1].header("Referer"), "");
}

// No route is served, so every request gets 404. Each address is tried with all four variants,
// eight requests in all, and the answer reports the last failure.
TEST_F(PictureDownload, EveryAddressNotFound) {
  const auto id =
      insert_dynamic(t, {.pictures_json = one_picture_block({url("qpic", "/a.jpg"), url("qpic", "/b.jpg")})});
  const auto answer = load(id);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.body, "所有 QQ 图片地址均加载失败：HTTP 404 Not Found");
  EXPECT_EQ(requests_to("/a.jpg").size(), 4u);
  EXPECT_EQ(requests_to("/b.jpg").size(), 4u);
  // Each pair is (cookie sent, Referer sent), in the order the variants are tried.
  const std::vector<std::pair<bool, bool>> variants = {{true, true}, {true, false}, {false, true}, {false, false}};
  const auto tried = requests_to("/b.jpg");
  ASSERT_EQ(tried.size(), variants.size());
  for (std::size_t i = 0; i < variants.size(); ++i) {
    EXPECT_EQ(!tried[i].header("Cookie").empty(), variants[i].first) << i;
    EXPECT_EQ(!tried[i].header("Referer").empty(), variants[i].second) << i;
  }
}

TEST_F(PictureDownload, PlaceholderIsRefused) {
  // The 2687-byte GIF89a 340x320 body matches a placeholder form, so it counts as a failure and
  // nothing is saved.
  serve("qpic", "/gone.gif",
        [](httplib::Response& res) { res.set_content(gif(2687, "GIF89a", 340, 320), "image/gif"); });
  const auto id = insert_dynamic(t, {.pictures_json = pictures_block({url("qpic", "/gone.gif")})});
  EXPECT_EQ(load(id).body, "所有 QQ 图片地址均加载失败：QQ 返回了图片不存在占位图");
  EXPECT_FALSE(fs::exists(folder() / (std::to_string(id) + "-0.gif")));
}

TEST_F(PictureDownload, SameLengthWithAnotherScreenIsSavedAsGif) {
  // The same length as the 2038-byte placeholder but width 300, so it is a real picture, saved
  // whole with the extension taken from its bytes.
  serve("qpic", "/real.gif",
        [](httplib::Response& res) { res.set_content(gif(2038, "GIF89a", 300, 320), "image/gif"); });
  const auto id = insert_dynamic(t, {.pictures_json = pictures_block({url("qpic", "/real.gif")})});
  const auto answer = load(id);
  ASSERT_TRUE(answer.ok) << answer.body;
  EXPECT_EQ(fs::file_size(folder() / (std::to_string(id) + "-0.gif")), 2038u);
}

TEST_F(PictureDownload, NonPictureBody) {
  // The declared image/jpeg type is ignored; the body does not start with any known picture
  // signature.
  serve("qpic", "/page", [](httplib::Response& res) { res.set_content("<html>", "image/jpeg"); });
  const auto id = insert_dynamic(t, {.pictures_json = pictures_block({url("qpic", "/page")})});
  EXPECT_EQ(load(id).body, "所有 QQ 图片地址均加载失败：QQ 返回了非图片内容");
}

// The cookie goes to the qpic host. When qpic redirects to another host, the follow-up carries no
// cookie but keeps the Referer. The first address succeeds through the redirect, so /direct.jpg is
// not fetched during that load.
TEST_F(PictureDownload, CookieNeverGoesToAForeignHostNorOverARedirectToOne) {
  serve("qpic", "/moved", [&](httplib::Response& res) { res.set_redirect(url("evil", "/elsewhere.jpg")); });
  serve("evil", "/elsewhere.jpg", [](httplib::Response& res) { res.set_content(jpeg(), "image/jpeg"); });
  serve("evil", "/direct.jpg", [](httplib::Response& res) { res.set_content(jpeg(), "image/jpeg"); });
  const auto id =
      insert_dynamic(t, {.pictures_json = one_picture_block({url("qpic", "/moved"), url("evil", "/direct.jpg")})});
  ASSERT_TRUE(load(id).ok);
  ASSERT_EQ(requests_to("/moved").size(), 1u);
  EXPECT_NE(requests_to("/moved")[0].header("Cookie"), "");
  ASSERT_EQ(requests_to("/elsewhere.jpg").size(), 1u);
  EXPECT_EQ(requests_to("/elsewhere.jpg")[0].header("Cookie"), "");
  EXPECT_EQ(requests_to("/elsewhere.jpg")[0].header("Referer"), t.endpoints.qzone_desktop + "/");

  const auto direct =
      insert_dynamic(t, {.cell_id = "direct", .pictures_json = pictures_block({url("evil", "/direct.jpg")})});
  ASSERT_TRUE(load(direct).ok);
  ASSERT_EQ(requests_to("/direct.jpg").size(), 1u);
  EXPECT_EQ(requests_to("/direct.jpg")[0].header("Cookie"), "");
}

TEST_F(PictureDownload, RedirectToAnotherSchemeOrTooManyRedirectsFail) {
  // A redirect to a non-http(s) scheme fails the attempt.
  serve("qpic", "/ftp", [](httplib::Response& res) { res.set_redirect("ftp://qpic.localhost/a.jpg"); });
  // A redirect to itself stops after five follows.
  serve("qpic", "/loop", [&](httplib::Response& res) { res.set_redirect("/loop"); });
  const auto ftp = insert_dynamic(t, {.cell_id = "ftp", .pictures_json = pictures_block({url("qpic", "/ftp")})});
  EXPECT_EQ(load(ftp).body,
            "所有 QQ 图片地址均加载失败：请求图片失败：网络传输失败: 重定向地址无效或不是 http(s) 地址");
  const auto loop = insert_dynamic(t, {.cell_id = "loop", .pictures_json = pictures_block({url("qpic", "/loop")})});
  EXPECT_EQ(load(loop).body, "所有 QQ 图片地址均加载失败：请求图片失败：网络传输失败: Maximum (5) redirects followed");
  EXPECT_EQ(requests_to("/loop").size(), 4u * 6u);  // the first request and five redirects, per variant
}

// Ten loads of one slow address: only four downloads may run at once, and the six waiting do not
// block other commands.
TEST_F(PictureDownload, AtMostFourDownloadsAtOnceAndWaitingHoldsUpNoOtherCommand) {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0, most = 0, started = 0;
  bool release = false;
  // Each download counts itself as started and running, records the highest concurrency, then
  // blocks until release or 10 s, so it holds its slot.
  serve("qpic", "/slow.jpg", [&](httplib::Response& res) {
    std::unique_lock lock(mutex);
    ++started;
    most = std::max(most, ++running);
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
    --running;
    res.set_content(jpeg(), "image/jpeg");
  });
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 10; ++i)
    ids.push_back(insert_dynamic(
        t, {.cell_id = "c" + std::to_string(i), .pictures_json = pictures_block({url("qpic", "/slow.jpg")})}));
  std::vector<std::future<shell::CommandAnswer>> answers;
  // t.call blocks until answered, so each load runs on its own async thread.
  for (const auto id : ids) answers.push_back(std::async(std::launch::async, [this, id] { return load(id); }));
  {
    std::unique_lock lock(mutex);
    // Blocks until the first four downloads hold all the slots.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return running == 4; }));
  }
  // Six calls wait for a permit; other commands still answer.
  const auto overview = t.call("get_archive_overview");
  ASSERT_TRUE(overview && overview->ok) << (overview ? overview->body : "");
  {
    std::lock_guard lock(mutex);
    // Still four started means no fifth download began while the slots were held.
    EXPECT_EQ(started, 4);
    release = true;
  }
  // Notified after the lock is dropped, so woken handlers can take it at once.
  changed.notify_all();
  for (auto& answer : answers) EXPECT_TRUE(answer.get().ok);
  // The recorded peak confirms the four-slot limit held throughout.
  EXPECT_EQ(most, 4);
  EXPECT_EQ(started, 10);
}

// The threads of this process.
std::size_t thread_count() {
  // On Linux each entry under /proc/self/task is one thread of this process.
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// A pool with a low ceiling, so that loads holding workers would show in the thread count and
// would starve other commands.
constexpr std::size_t kCeiling = 12;

class ManySlowPictures : public testing::MediaServerTest {
 protected:
  // Up to 12 workers; an idle worker ends after 100 ms, which lets the count fall back to zero.
  ManySlowPictures() : MediaServerTest(kOwner, {.max_workers = kCeiling, .idle_end = std::chrono::milliseconds(100)}) {}
};

// 70 loads, far above the 12-worker ceiling. If each waiting load kept a worker, the pool would
// fill and quick commands would starve.
TEST_F(ManySlowPictures, WaitForASlotWithoutAWorkerWhileOtherCommandsAnswer) {
  constexpr int kLoads = 70;
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  bool release = false;
  serve("qpic", "/slow.jpg", [&](httplib::Response& res) {
    std::unique_lock lock(mutex);
    ++running;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
    --running;
    res.set_content(jpeg(), "image/jpeg");
  });
  std::vector<std::int64_t> ids;
  for (int i = 0; i < kLoads; ++i)
    ids.push_back(insert_dynamic(
        t, {.cell_id = "many" + std::to_string(i), .pictures_json = pictures_block({url("qpic", "/slow.jpg")})}));
  // Taken after the rows are inserted and before any load starts, as the base for the thread
  // ceiling check.
  const std::size_t threads_before = thread_count();

  // The page's calls, all at once, without a thread of the test's for each.
  std::vector<std::future<shell::CommandAnswer>> answers;
  for (const auto id : ids) {
    // call_later hands back a future for the answer at once, so the test needs no thread per call.
    auto answer = t.call_later("load_archived_image", {{"id", id}, {"pictureIndex", 0}});
    ASSERT_TRUE(answer);
    answers.push_back(std::move(*answer));
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return running == 4; }));
  }
  // 66 loads wait for a slot; quick commands still answer, and the pool stays under its ceiling.
  for (const auto& [name, args] : std::vector<std::pair<std::string, nlohmann::json>>{
           {"get_archive_overview", nlohmann::json::object()},
           {"list_archived_feeds", {{"limit", 20}, {"offset", 0}, {"category", "self"}}},
           {"get_archive_progress", nlohmann::json::object()}}) {
    // Each quick command must answer in under two seconds while 66 loads wait.
    const auto started = std::chrono::steady_clock::now();
    const auto answer = t.call(name, args);
    EXPECT_TRUE(answer && answer->ok) << name << ": " << (answer ? answer->body : "");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << name;
  }
  EXPECT_LE(t.tasks.worker_count(), kCeiling);
  EXPECT_LE(thread_count(), threads_before + kCeiling + 4);  // the fake server's own connections
  // Four loads hold slots and the other 66 wait in the queue.
  EXPECT_TRUE(eventually([&] { return t.archive.image_download_queue.waiting() == kLoads - 4; }));
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  for (auto& answer : answers) {
    // A bounded wait, so a stuck load fails the test instead of hanging it.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto got = answer.get();
    EXPECT_TRUE(got.ok) << got.body;
  }
  // Every slot is returned once all downloads end.
  EXPECT_TRUE(eventually([&] { return t.archive.image_download_queue.free_slots() == 4; }));
  // The pool shrinks back once idle.
  EXPECT_TRUE(eventually([&] { return t.tasks.worker_count() == 0; }));
}

// The pool of ManySlowPictures with threads that can run out; copies of a supply share it.
class PicturesOnAPoolOutOfThreads : public testing::MediaServerTest {
 protected:
  // The supply's starter is what the pool uses to create threads. The fixture keeps a copy so
  // run_out later stops the pool from getting new ones.
  explicit PicturesOnAPoolOutOfThreads(const testing::ThreadSupply& supply = {})
      : MediaServerTest(kOwner, {.max_workers = kCeiling, .idle_end = std::chrono::milliseconds(100)},
                        supply.starter()),
        threads(supply) {}

  // Calls load_archived_image as the page does; its answer.
  std::future<shell::CommandAnswer> load(std::int64_t id) {
    // Uses EXPECT because gtest's ASSERT cannot return a value; an unhandled call yields an empty
    // future.
    auto answer = t.call_later("load_archived_image", {{"id", id}, {"pictureIndex", 0}});
    EXPECT_TRUE(answer);
    return answer ? std::move(*answer) : std::future<shell::CommandAnswer>();
  }

  testing::ThreadSupply threads;
};

// A load waiting for a download slot whose start the pool cannot take once a slot frees (no
// thread left): it is answered with the reason, never started, and the slot goes back.
TEST_F(PicturesOnAPoolOutOfThreads, AWaitingLoadThePoolCannotStartIsAnswered) {
  // Four loads hold the four slots until let through, one at a time.
  std::mutex mutex;
  std::condition_variable changed;
  // let_through counts releases; each woken handler uses up one before answering.
  int running = 0, let_through = 0;
  serve("qpic", "/slow.jpg", [&](httplib::Response& res) {
    std::unique_lock lock(mutex);
    ++running;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return let_through > 0; });
    --let_through;
    res.set_content(jpeg(), "image/jpeg");
  });
  // This address must never be requested: the load meant for it is answered before its download
  // starts.
  serve("qpic", "/waiting.jpg", [](httplib::Response& res) { res.set_content(jpeg(), "image/jpeg"); });
  std::vector<std::future<shell::CommandAnswer>> holding;
  for (int i = 0; i < 4; ++i)
    holding.push_back(load(insert_dynamic(
        t, {.cell_id = "slow" + std::to_string(i), .pictures_json = pictures_block({url("qpic", "/slow.jpg")})})));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return running == 4; }));
  }
  auto waiting =
      load(insert_dynamic(t, {.cell_id = "waiting", .pictures_json = pictures_block({url("qpic", "/waiting.jpg")})}));
  // The fifth load is queued behind the four held slots.
  EXPECT_TRUE(eventually([&] { return t.archive.image_download_queue.waiting() == 1; }));
  // The waiting load's command has ended and its worker with it: only the four downloads have one.
  EXPECT_TRUE(eventually([&] { return t.tasks.worker_count() == 4; }));

  // From here the supply refuses to start new threads.
  threads.run_out();
  {
    std::lock_guard lock(mutex);
    // Releasing one download frees a slot for the queued load, whose start then needs a thread the
    // supply no longer gives.
    let_through = 1;
  }
  changed.notify_all();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the waiting load was not answered";
  const shell::CommandAnswer refused = waiting.get();
  EXPECT_FALSE(refused.ok);
  // The answer is the command-exception prefix followed by the system_error text of the supply's
  // exhaustion error.
  EXPECT_EQ(refused.body,
            std::string("命令执行异常：") + std::system_error(testing::ThreadSupply::exhausted_error()).what());

  {
    std::lock_guard lock(mutex);
    // Lets the other three downloads finish.
    let_through += 3;
  }
  changed.notify_all();
  for (auto& answer : holding) {
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto got = answer.get();
    EXPECT_TRUE(got.ok) << got.body;
  }
  EXPECT_TRUE(eventually([&] { return t.archive.image_download_queue.free_slots() == 4; }));
  // Idle workers end, so the pool drains to zero.
  EXPECT_TRUE(eventually([&] { return t.tasks.worker_count() == 0; }));
  EXPECT_TRUE(requests_to("/waiting.jpg").empty());
}

// Declared lengths against the limit, on a raw server: one byte over is refused without reading
// the body, and the next variant's reply at the limit is saved.
TEST(PictureSizeLimit, DeclaredLengthAtTheLimitIsSavedOneByteOverIsRefused) {
  // Exactly MAX_PICTURE_BYTES long. The second reply declares 52428800 and the saved size is
  // checked against the constant, so the two must agree.
  std::string at_limit = jpeg(static_cast<std::size_t>(MAX_PICTURE_BYTES));
  // Replies are sent in order, one per request. The first declares one byte more and sends headers
  // only, so it must be refused from its header alone.
  RawHttpServer server(
      {{"HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 52428801\r\n\r\n", RawHttpServer::Then::Close},
       {"HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 52428800\r\n\r\n" + at_limit,
        RawHttpServer::Then::Close}});
  TestApp t;
  sign_in_as(t, kOwner);
  const auto id = insert_dynamic(t, {.pictures_json = pictures_block({server.url("/big.jpg")})});
  const auto answer = t.call("load_archived_image", {{"id", id}, {"pictureIndex", 0}});
  ASSERT_TRUE(answer && answer->ok) << (answer ? answer->body : "");
  EXPECT_EQ(fs::file_size(t.root / "data" / "images" / kOwner / (std::to_string(id) + "-0.jpg")), MAX_PICTURE_BYTES);
  // Two requests: the refused first variant, then the second variant, which is saved.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(PictureSizeLimit, OneByteOverOnEveryVariant) {
  // Four identical over-limit replies, one for each variant of the single address.
  std::vector<RawHttpServer::Reply> replies(
      4, {"HTTP/1.1 200 OK\r\nContent-Length: 52428801\r\n\r\n", RawHttpServer::Then::Close});
  RawHttpServer server(replies);
  TestApp t;
  sign_in_as(t, kOwner);
  const auto id = insert_dynamic(t, {.pictures_json = pictures_block({server.url("/big.jpg")})});
  const auto answer = t.call("load_archived_image", {{"id", id}, {"pictureIndex", 0}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "所有 QQ 图片地址均加载失败：图片超过 50 MB 安全限制");
}

// A body without a declared length is counted as it arrives: past the download client's limit
// (small here) the attempt ends as too large, every variant alike, and nothing is saved.
TEST(PictureSizeLimit, ChunkedBodyPastTheLimitIsCutAndNothingIsSaved) {
  // A small client limit keeps the body short. The error text still reads 50 MB because that
  // message is fixed.
  constexpr std::uint64_t kLimit = 4096;
  const std::string at_limit = jpeg(kLimit);
  const RawHttpServer::Reply over{
      testing::chunked_reply("HTTP/1.1 200 OK", "Content-Type: image/jpeg\r\n", jpeg(300'000)),
      RawHttpServer::Then::Close};
  // The first download's four variants get the four over-limit replies; the second download gets
  // the fifth, exactly at the limit.
  RawHttpServer server({over,
                        over,
                        over,
                        over,
                        {testing::chunked_reply("HTTP/1.1 200 OK", "Content-Type: image/jpeg\r\n", at_limit),
                         RawHttpServer::Then::Close}});
  const fs::path folder = testing::make_temp_dir("picture-limit");
  const HttpClient client = build_http_client({.max_body_bytes = kLimit}).value();
  const QzoneCredentials credentials{kOwner, "p_skey=K", "UA/1.0", 1};
  const PictureSource source{client, production_endpoints(), credentials};
  // download_picture takes a registration of the copy in progress for this owner and id.
  CopiesInProgress copies;
  const CopyRegistration registration(copies, kOwner, 1);

  // "1-0" is the file stem, id 1 and picture index 0, and the extension comes from the body.
  const auto refused = download_picture(source, folder, "1-0", {server.url("/big.jpg")}, registration);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "所有 QQ 图片地址均加载失败：图片超过 50 MB 安全限制");
  // Nothing is left in the folder, not even a partial file, after every variant is cut off.
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_EQ(server.requests().size(), 4u);

  const auto saved = download_picture(source, folder, "1-0", {server.url("/limit.jpg")}, registration);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(read_file(*saved) == at_limit);
  // The temporary folder comes from make_temp_dir, outside any TestApp root, so it is removed by
  // hand.
  fs::remove_all(folder);
}

}  // namespace
}  // namespace tessaloom
