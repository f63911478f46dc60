/*
 * Drives the archive's three deletion commands through a TestApp and checks the results by
 * counting database rows and looking for files: deleting chosen dynamics, clearing the signed-in
 * account, and deleting all app data. Each helper call inserts one dynamic with two events, so a
 * deleted dynamic should take exactly two archive_feeds rows with it. The HeldLoads fixture has a
 * media server hold picture and video answers on a shared HeldAnswers object, so a deletion runs
 * while loads are waiting, and the test releases them afterwards. The refusal tests first mark the
 * archive as running or take a writer claim, then expect every command to change nothing.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

#include "archive/archive_state.h"
#include "archive/browse/deletion.h"
#include "archive/database.h"
#include "archive/interactor_totals.h"
#include "config/app_config.h"
#include "shell/asset_scope.h"
#include "support/archive_rows.h"
#include "support/eventually.h"
#include "support/fake_feed.h"
#include "support/files.h"
#include "support/media_server.h"
#include "support/test_app.h"

namespace tessaloom {
namespace {

namespace fs = std::filesystem;
using testing::DynamicRow;
using testing::EventRow;
using testing::eventually;
using testing::insert_dynamic;
using testing::insert_event;
using testing::pictures_block;
using testing::read_file;
using testing::sign_in_as;
using testing::TestApp;
using testing::video_block;
using testing::write_file;

// The account that sign_in_as uses throughout; rows and folders of account 20002 stand for another
// account, which no deletion by this owner is expected to touch.
const std::string kOwner = "10001";
// The refusal text expected from every deletion command while the progress record says running, or
// while a run or retry writer holds the claim.
const std::string kRunningText = "归档任务运行时不能删除数据，请先取消任务";

// Opens a new store connection and returns the first column of a single-value query. A failed open
// records a test failure and yields -1, which no COUNT(*) can equal, so the caller's EXPECT fails
// too.
std::int64_t count_rows(TestApp& t, const std::string& sql) {
  auto db = t.app.store.open();
  EXPECT_TRUE(db.ok());
  return db.ok() ? (*db)->execAndGet(sql).getInt64() : -1;
}

// Where the store's database file is expected under the test root; tests read the file system
// directly to see whether a command created or removed it.
fs::path database_file(TestApp& t) { return t.root / "data" / kArchiveDatabaseFile; }

// A dynamic with one like and one comment, and an event of another dynamic.
std::int64_t dynamic_with_events(TestApp& t, const std::string& cell, const std::string& owner = kOwner) {
  const auto id = insert_dynamic(t, {.owner = owner, .cell_id = cell});
  insert_event(t, {.owner = owner, .cell_id = cell, .event_type = 217});
  insert_event(t, {.owner = owner, .cell_id = cell, .event_type = 311});
  // Only the dynamic's id comes back; the tests count its two events by owner_uin and cell_id.
  return id;
}

// ---- delete_archived_feeds ------------------------------------------------------------------

TEST(DeleteArchivedFeeds, DeletesChosenDynamicsWithAllTheirEvents) {
  // Two of the owner's dynamics with cells a and b, plus a dynamic of account 20002 that reuses
  // cell a. Deleting events by cell name alone would therefore also hit the other account.
  TestApp t;
  sign_in_as(t, kOwner);
  const auto a = dynamic_with_events(t, "a");
  const auto b = dynamic_with_events(t, "b");
  const auto other = dynamic_with_events(t, "a", "20002");
  // The list holds a duplicate, another account's id and the id 999999, which exists nowhere, so
  // only one of the owner's rows can match.
  const auto answer = t.call("delete_archived_feeds", {{"ids", {a, a, other, 999999}}});
  ASSERT_TRUE(answer && answer->ok) << answer->body;
  EXPECT_EQ(answer->body, "1");  // a twice counts once; another account's row and a missing id add 0
  EXPECT_EQ(count_rows(t, "SELECT COUNT(*) FROM archive_dynamics WHERE owner_uin='10001'"), 1);
  // Cell a of the owner loses both events and cell b keeps its two. The other account's cell a
  // keeps its two even though it shares the name.
  EXPECT_EQ(count_rows(t, "SELECT COUNT(*) FROM archive_feeds WHERE owner_uin='10001' AND cell_id='a'"), 0);
  EXPECT_EQ(count_rows(t, "SELECT COUNT(*) FROM archive_feeds WHERE owner_uin='10001' AND cell_id='b'"), 2);
  EXPECT_EQ(count_rows(t, "SELECT COUNT(*) FROM archive_feeds WHERE owner_uin='20002'"), 2);
  // The other account's dynamic survives although its id was in the request.
  EXPECT_EQ(count_rows(t, "SELECT COUNT(*) FROM archive_dynamics WHERE id=" + std::to_string(other)), 1);
  (void)b;
}

TEST(DeleteArchivedFeeds, AcceptsFiveHundredIdsAndRefusesFiveHundredAndOne) {
  TestApp t;
  sign_in_as(t, kOwner);
  const auto id = dynamic_with_events(t, "a");
  // There are 501 ids, all of them 424242 except the first. Only two distinct values occur, so the
  // refusal shows the limit counts the list's raw length, duplicates included.
  std::vector<std::int64_t> ids(501, 424242);
  ids[0] = id;
  const auto refused = t.call("delete_archived_feeds", {{"ids", ids}});
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(refused->body, "单次最多删除 500 条归档记录");
  // The refused call left the row in place, so the size check comes before any deletion.
  EXPECT_EQ(count_rows(t, "SELECT COUNT(*) FROM archive_dynamics"), 1);

  // Dropping one id leaves exactly 500, the largest list that is accepted; the 499 missing ids add
  // nothing to the count.
  ids.pop_back();
  const auto accepted = t.call("delete_archived_feeds", {{"ids", ids}});
  ASSERT_TRUE(accepted && accepted->ok) << accepted->body;
  EXPECT_EQ(accepted->body, "1");
  EXPECT_EQ(count_rows(t, "SELECT COUNT(*) FROM archive_dynamics"), 0);
}

TEST(DeleteArchivedFeeds, EmptyListOpensNoDatabase) {
  TestApp t;
  sign_in_as(t, kOwner);
  const auto answer = t.call("delete_archived_feeds", {{"ids", nlohmann::json::array()}});
  ASSERT_TRUE(answer && answer->ok);
  // The answer body is the JSON number of deleted dynamics.
  EXPECT_EQ(answer->body, "0");
  EXPECT_FALSE(fs::exists(database_file(t)));
}

TEST(DeleteArchivedFeeds, EmptyListWithoutSessionAnswersTheSessionText) {
  TestApp t;
  // There is no sign_in_as here. Even an empty list is expected to fail with the not-signed-in
  // text, so the session check comes before the empty-list shortcut.
  const auto answer = t.call("delete_archived_feeds", {{"ids", nlohmann::json::array()}});
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->body, "尚未登录 QQ 空间");
}

// ---- clear_archived_feeds -------------------------------------------------------------------

TEST(ClearArchivedFeeds, ClearsTheAccountAndItsResumeStateOnly) {
  TestApp t;
  sign_in_as(t, kOwner);
  dynamic_with_events(t, "a");
  dynamic_with_events(t, "b");
  dynamic_with_events(t, "a", "20002");
  {
    // Resume state for both accounts (checkpoints and rate-limit windows), plus one skip row for
    // the owner only.
    auto db = t.app.store.open();
    ASSERT_TRUE(db.ok());
    (*db)->exec(
        "INSERT INTO archive_checkpoints(owner_uin,attach_info,updated_at) VALUES ('10001','c',1),('20002','c',1);"
        "INSERT INTO archive_rate_limits(owner_uin,window_started_at) VALUES ('10001',1),('20002',1);"
        "INSERT INTO archive_skips(owner_uin,cursor,resume_cursor,page_number,cursor_offset,offset_advance,"
        "base_time,error,skipped_at) VALUES ('10001','c','r',1,1,1,1,'e',1)");
  }
  const auto answer = t.call("clear_archived_feeds");
  ASSERT_TRUE(answer && answer->ok) << answer->body;
  // The 2 counts the owner's dynamics a and b; events, checkpoints and rate-limit windows do not
  // add to it.
  EXPECT_EQ(answer->body, "2");
  for (const char* table : {"archive_dynamics", "archive_feeds", "archive_checkpoints", "archive_rate_limits"}) {
    EXPECT_EQ(count_rows(t, std::string("SELECT COUNT(*) FROM ") + table + " WHERE owner_uin='10001'"), 0) << table;
    EXPECT_GT(count_rows(t, std::string("SELECT COUNT(*) FROM ") + table + " WHERE owner_uin='20002'"), 0) << table;
  }
  // The owner's single skip row remains: clearing is expected to leave archive_skips alone while
  // removing checkpoints and rate-limit windows.
  EXPECT_EQ(count_rows(t, "SELECT COUNT(*) FROM archive_skips"), 1);

  // A second clear finds nothing and answers 0 rather than failing.
  const auto again = t.call("clear_archived_feeds");
  ASSERT_TRUE(again && again->ok);
  EXPECT_EQ(again->body, "0");
}

// ---- local copies of deleted dynamics -------------------------------------------------------

struct CopyCase {
  std::string path;        // under the test root; {A}, {B} and {O} stand for the ids of the dynamics below
  bool gone_after_delete;  // delete_archived_feeds of {A}
  bool gone_after_clear;   // clear_archived_feeds
};

// Every path is written before the command and checked for existence afterwards. Pictures are
// named <id>-<index>.<ext> in the owner's image folder, and videos <owner>-<id>.mp4 in one shared
// videos folder; temporary .part files carry digits after the copy's name. Lookalikes must survive
// both commands: a longer id, an account number that ends in the owner's, a wrong extension or
// suffix, a .part without digits, and another cache folder.
const std::vector<CopyCase> kCopyCases = {
    {"data/images/10001/{A}-0.jpg", true, true},
    {"data/images/10001/{A}-12.webp", true, true},
    {"data/images/10001/{A}-0-1749990000123456789.part", true, true},  // a copy being made
    {"cache/videos/10001-{A}.mp4", true, true},
    {"cache/videos/10001-{A}.mp4.1749990000123456789.part", true, true},
    {"data/images/10001/{B}-0.jpg", false, true},  // another dynamic of the account
    {"data/images/10001/{B}-0-5.part", false, true},
    {"cache/videos/10001-{B}.mp4", false, true},
    {"data/images/10001/{A}7-0.jpg", false, true},  // a copy of dynamic {A}7 (the account's, as named here)
    {"data/images/20002/{A}-0.jpg", false, false},  // another account's folder
    {"data/images/20002/{O}-0.jpg", false, false},
    {"cache/videos/20002-{A}.mp4", false, false},
    {"cache/videos/20002-{O}.mp4", false, false},
    {"cache/videos/110001-{A}.mp4", false, false},      // an account whose number ends in the owner's
    {"data/images/10001/{A}-0.jpg.bak", false, false},  // no copy's name
    {"data/images/10001/{A}-0.txt", false, false},
    {"data/images/10001/{A}-0-x.part", false, false},
    {"data/images/10001/note.txt", false, false},
    {"cache/videos/10001-{A}.mp4.bak", false, false},
    {"cache/videos/10001-{A}.webm", false, false},
    {"cache/other/10001-{A}.mp4", false, false},
};

// The path with {A}, {B} and {O} replaced by the ids.
std::string with_ids(std::string path, const std::vector<std::pair<std::string, std::int64_t>>& ids) {
  // Searches again from the start after each replacement, so every occurrence is replaced. Because
  // placeholders contain braces and ids are digits, a replacement can never create a new match.
  for (const auto& [name, id] : ids)
    for (auto at = path.find(name); at != std::string::npos; at = path.find(name))
      path.replace(at, name.size(), std::to_string(id));
  return path;
}

class DeletionOfCopies : public ::testing::TestWithParam<bool> {};  // true: clear

TEST_P(DeletionOfCopies, RemovesTheCopiesOfTheDeletedDynamicsOnly) {
  // With true the owner is cleared; with false only dynamic {A} is deleted by id.
  const bool clear = GetParam();
  TestApp t;
  sign_in_as(t, kOwner);
  const auto a = dynamic_with_events(t, "a");
  const auto b = dynamic_with_events(t, "b");
  const auto o = dynamic_with_events(t, "o", "20002");
  const std::vector<std::pair<std::string, std::int64_t>> ids = {{"{A}", a}, {"{B}", b}, {"{O}", o}};
  // The files are written after the rows exist, so their names carry the real ids.
  for (const auto& c : kCopyCases) write_file(t.root / with_ids(c.path, ids), "copy");
  // The scope spans the test's data and cache folders. The picture has to resolve before the
  // deletion, so its later failure to resolve can only come from the removal.
  const auto scope =
      shell::asset_scope(config::build_generated_context({}).asset_scope, t.root / "data", t.root / "cache").value();
  const fs::path picture = t.root / with_ids("data/images/10001/{A}-0.jpg", ids);
  ASSERT_TRUE(shell::resolve_asset_file(scope, picture.string()).ok());

  const auto answer = clear ? t.call("clear_archived_feeds") : t.call("delete_archived_feeds", {{"ids", {a}}});
  ASSERT_TRUE(answer && answer->ok) << answer->body;
  // One dynamic for the chosen deletion; the owner's a and b for the clear.
  EXPECT_EQ(answer->body, clear ? "2" : "1");
  for (const auto& c : kCopyCases) {
    // Each case gives its own expectation for the command that ran.
    const bool gone = clear ? c.gone_after_clear : c.gone_after_delete;
    EXPECT_EQ(fs::exists(t.root / with_ids(c.path, ids)), !gone) << with_ids(c.path, ids);
  }
  // The asset path serves files, so a removed copy is no longer served.
  EXPECT_FALSE(shell::resolve_asset_file(scope, picture.string()).ok());
}

// Names the two instances DeleteChosen and Clear.
INSTANTIATE_TEST_SUITE_P(ArchiveDeletion, DeletionOfCopies, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Clear" : "DeleteChosen"; });

TEST(ArchiveDeletion, ACopyThatCannotBeRemovedIsReportedAndTheDeletionStands) {
  TestApp t;
  sign_in_as(t, kOwner);
  const auto a = dynamic_with_events(t, "a");
  const fs::path folder = t.root / "data" / "images" / kOwner;
  // A folder under a copy's name, not empty: it cannot be removed as a file.
  const fs::path stuck = folder / (std::to_string(a) + "-0.jpg");
  // Writing a file inside stuck creates stuck as a non-empty directory.
  write_file(stuck / "inside", "x");
  // A second, removable copy of the same dynamic; it shows that one failure does not stop the
  // other removals.
  write_file(folder / (std::to_string(a) + "-1.png"), "copy");

  ::testing::internal::CaptureStderr();
  const auto answer = t.call("delete_archived_feeds", {{"ids", {a}}});
  // Standard error is captured so the test can find the unremovable path after the fixed report
  // text, while the answer still counts the dynamic and its row is gone.
  const std::string reported = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answer && answer->ok) << answer->body;
  EXPECT_EQ(answer->body, "1");
  EXPECT_NE(reported.find("无法删除本地副本 " + stuck.string()), std::string::npos) << reported;
  EXPECT_TRUE(fs::exists(stuck));
  EXPECT_FALSE(fs::exists(folder / (std::to_string(a) + "-1.png")));
  EXPECT_EQ(count_rows(t, "SELECT COUNT(*) FROM archive_dynamics"), 0);
}

// ---- loads under way during a deletion -------------------------------------------------------

enum class Media { Picture, Video };

// Where the media server holds the answer to a load: before its body, or after half of it (a
// video's temporary file is then being written while the deletion runs).
struct HeldLoad {
  const char* name;
  Media media;
  // When true, the video handler sends half the body before holding; the picture handler ignores
  // this field.
  bool midway;
};
// gtest prints the case by its name, which also forms part of the instance names.
void PrintTo(const HeldLoad& held, std::ostream* os) { *os << held.name; }

// Which deletion command a test runs: delete chosen ids, clear the account, or delete all app
// data.
enum class Reach { Chosen, Clear, All };
void PrintTo(Reach reach, std::ostream* os) {
  *os << (reach == Reach::Chosen ? "DeleteChosen" : reach == Reach::Clear ? "Clear" : "DeleteAll");
}

// Media answers held until the test lets them go.
struct HeldAnswers {
  // Guards arrived and released, which server threads and the test thread both touch.
  std::mutex mutex;
  std::condition_variable changed;
  // How many media answers have reached a server handler and are now holding.
  int arrived = 0;
  bool released = false;

  // Runs on a server thread. It counts itself in, wakes the waiting test, then blocks until
  // release, for at most 60 s, so a test that never releases cannot keep the handler blocked
  // beyond that.
  void arrive_and_hold() {
    std::unique_lock lock(mutex);
    ++arrived;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(60), [this] { return released; });
  }
  // Waits up to 30 s until exactly count holders have arrived and returns false on timeout, which
  // the tests turn into an assertion failure.
  bool wait_for_arrivals(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return arrived == count; });
  }
  // released is set under the lock before notifying, so a holder checking its predicate cannot
  // miss the change. Calling release twice is harmless, and the fixture's destructor calls it
  // again.
  void release() {
    {
      const std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
  }
};

// Loads of the account's dynamics whose media answers the test holds.
class HeldLoads : public testing::MediaServerTest {
 protected:
  HeldLoads() : MediaServerTest(kOwner) {}
  // A test that stopped early lets the held answers go, so that its loads end before the app.
  ~HeldLoads() override { held->release(); }

  // A few leading bytes that differ by media, padded with 'm' to 4000 bytes, so a midway video
  // sends 2000 bytes before holding and 2000 after.
  static std::string body_of(Media media) {
    std::string body = media == Media::Picture ? "\xFF\xD8\xFF" : std::string("\0\0\0\x20", 4) + "ftypisom";
    body.resize(4000, 'm');
    return body;
  }

  // A dynamic of the account whose picture or video is served at `path`, its answer held.
  std::int64_t dynamic_with_held_media(const HeldLoad& load, const std::string& cell, const std::string& path) {
    const std::string body = body_of(load.media);
    if (load.media == Media::Picture) {
      // The picture handler holds before setting any content, so nothing of the answer leaves the
      // server until release. The shared_ptr copy keeps the HeldAnswers alive inside the handler.
      serve("qpic", path, [held = held, body](httplib::Response& res) {
        held->arrive_and_hold();
        res.set_content(body, "image/jpeg");
      });
      // The dynamic's picture block points at the served url, so loading picture 0 requests this
      // path.
      return insert_dynamic(t, {.cell_id = cell, .pictures_json = pictures_block({url("qpic", path)})});
    }
    serve("qpic", path, [held = held, body, midway = load.midway](httplib::Response& res) {
      // Chunked answer. At offset 0 a midway load writes 2000 bytes, holds, then returns, so the
      // next call comes with offset 2000 and writes the remaining 2000. A load that is not midway
      // holds first, then writes all 4000 bytes at once.
      res.set_chunked_content_provider("video/mp4", [held, body, midway](std::size_t offset, httplib::DataSink& sink) {
        if (offset == 0) {
          if (midway) sink.write(body.data(), body.size() / 2);
          held->arrive_and_hold();
          if (midway) return true;
        }
        sink.write(body.data() + offset, body.size() - offset);
        // done ends the chunked answer after the last piece is written.
        sink.done();
        return true;
      });
    });
    return insert_dynamic(t, {.cell_id = cell, .video_json = video_block({url("qpic", path)})});
  }

  // The page's call, its answer to come.
  std::future<shell::CommandAnswer> start_load(Media media, std::int64_t id) {
    // call_later hands back the page call's answer as a future. Pictures are loaded by id and
    // index 0, videos by id alone.
    auto answer = media == Media::Picture ? t.call_later("load_archived_image", {{"id", id}, {"pictureIndex", 0}})
                                          : t.call_later("load_archived_video", {{"id", id}});
    EXPECT_TRUE(answer);
    return answer ? std::move(*answer) : std::future<shell::CommandAnswer>();
  }
  static shell::CommandAnswer answer_of(std::future<shell::CommandAnswer>& answer) {
    // A load still blocked after 60 s becomes an error answer with a test text, so the test fails
    // instead of hanging.
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
      return shell::answer_error("test: no answer within 60 s");
    return answer.get();
  }

  // Maps each Reach to its command; the nullopt after the switch is reached only for a value
  // outside the enum.
  std::optional<shell::CommandAnswer> run_deletion(Reach reach, std::int64_t id) {
    switch (reach) {
      case Reach::Chosen: return t.call("delete_archived_feeds", {{"ids", {id}}});
      case Reach::Clear: return t.call("clear_archived_feeds");
      case Reach::All: return t.call("delete_all_app_data");
    }
    return std::nullopt;
  }

  // Pictures live in a folder per owner; videos share one folder and carry the owner in the file
  // name.
  fs::path folder_of(Media media) const {
    return media == Media::Picture ? t.root / "data" / "images" / kOwner : t.root / "cache" / "videos";
  }
  fs::path copy_of(Media media, std::int64_t id) const {
    return folder_of(media) /
           (media == Media::Picture ? std::to_string(id) + "-0.jpg" : kOwner + "-" + std::to_string(id) + ".mp4");
  }
  // The names of the files of dynamic `id` in the media's folder: its copy and temporary files.
  std::vector<std::string> files_of(Media media, std::int64_t id) const {
    // The prefix ends in '-' for pictures and '.' for videos, so files of id 12 are never matched
    // by id 1. For id 5 the prefixes are "5-" and "10001-5.".
    const std::string start =
        media == Media::Picture ? std::to_string(id) + "-" : kOwner + "-" + std::to_string(id) + ".";
    std::vector<std::string> names;
    // A missing folder yields no names instead of throwing.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder_of(media), ignored))
      if (const std::string name = entry.path().filename().string(); name.starts_with(start)) names.push_back(name);
    return names;
  }

  // One counter shared by every server handler and by the test; the destructor releases it.
  std::shared_ptr<HeldAnswers> held = std::make_shared<HeldAnswers>();
};

class LoadDuringDeletion : public HeldLoads, public ::testing::WithParamInterface<std::tuple<HeldLoad, Reach>> {};

TEST_P(LoadDuringDeletion, KeepsNoFileOfADeletedDynamic) {
  const HeldLoad load = std::get<0>(GetParam());
  const Media media = load.media;
  const Reach reach = std::get<1>(GetParam());
  // The failure text expected from a load whose dynamic is gone; it differs by media.
  const std::string missing = media == Media::Picture ? "当前账号中不存在这条图片归档" : "当前账号中不存在这条视频归档";
  const auto deleted = dynamic_with_held_media(load, "deleted", "/deleted");
  // Another dynamic's load: only the chosen deletion leaves its dynamic in place.
  const auto other = dynamic_with_held_media(load, "other", "/other");
  const bool other_stays = reach == Reach::Chosen;

  // Both loads are started and held at the server before the deletion, so each has already read
  // its dynamic's media url when the rows are removed.
  auto deleted_load = start_load(media, deleted);
  auto other_load = start_load(media, other);
  // Two arrivals: the load of the dynamic being deleted and the load of the other one.
  ASSERT_TRUE(held->wait_for_arrivals(2));
  // A midway video must already have its temporary file on disk, so the deletion meets a file that
  // is still being written.
  if (load.midway) {
    ASSERT_TRUE(eventually([&] { return !files_of(media, deleted).empty(); })) << "the temporary file is written";
  }

  const auto answer = run_deletion(reach, deleted);
  ASSERT_TRUE(answer && answer->ok) << (answer ? answer->body : "not handled");
  // Released only after the deletion has answered, so both downloads finish after their rows may
  // be gone.
  held->release();

  const auto deleted_answer = answer_of(deleted_load);
  EXPECT_FALSE(deleted_answer.ok);
  EXPECT_EQ(deleted_answer.body, missing);
  // Neither a finished copy nor a temporary file may remain for the deleted dynamic, even though
  // its download completed after the deletion.
  EXPECT_EQ(files_of(media, deleted), std::vector<std::string>{});

  const auto other_answer = answer_of(other_load);
  if (other_stays) {
    ASSERT_TRUE(other_answer.ok) << other_answer.body;
    // A kept load answers its copy's path as a JSON string. The copy holds the full body and is
    // the only file of that dynamic.
    EXPECT_EQ(other_answer.body, nlohmann::json(copy_of(media, other).string()).dump());
    EXPECT_TRUE(read_file(copy_of(media, other)) == body_of(media));
    EXPECT_EQ(files_of(media, other), std::vector<std::string>{copy_of(media, other).filename().string()});
  } else {
    // Clear and delete-all also remove the other dynamic, so its load fails the same way and
    // leaves no file.
    EXPECT_FALSE(other_answer.ok);
    EXPECT_EQ(other_answer.body, missing);
    EXPECT_EQ(files_of(media, other), std::vector<std::string>{});
  }
}

// Joins the load's name with the printed reach, for example VideoMidwayClear.
std::string load_during_deletion_name(const ::testing::TestParamInfo<std::tuple<HeldLoad, Reach>>& info) {
  return std::string(std::get<0>(info.param).name) + ::testing::PrintToString(std::get<1>(info.param));
}

// Three held loads combined with three reaches gives nine instances.
INSTANTIATE_TEST_SUITE_P(ArchiveDeletion, LoadDuringDeletion,
                         ::testing::Combine(::testing::Values(HeldLoad{"Picture", Media::Picture, false},
                                                              HeldLoad{"Video", Media::Video, false},
                                                              HeldLoad{"VideoMidway", Media::Video, true}),
                                            ::testing::Values(Reach::Chosen, Reach::Clear, Reach::All)),
                         load_during_deletion_name);

// A picture load deleted while it waits for a download slot never sends its request.
TEST_F(HeldLoads, PictureDeletedWhileWaitingForASlotIsNotDownloaded) {
  const HeldLoad picture{"Picture", Media::Picture, false};
  std::vector<std::future<shell::CommandAnswer>> holder_loads;  // the four slots
  // Four held picture loads, which the test expects to occupy every slot of the image download
  // queue.
  for (int i = 0; i < 4; ++i) {
    const std::string name = "holder" + std::to_string(i);
    holder_loads.push_back(start_load(Media::Picture, dynamic_with_held_media(picture, name, "/" + name)));
  }
  ASSERT_TRUE(held->wait_for_arrivals(4));
  const auto waiting = dynamic_with_held_media(picture, "waiting", "/waiting");
  auto waiting_load = start_load(Media::Picture, waiting);
  // The fifth load is not at the server but waiting in the queue; the deletion starts only once
  // the queue reports exactly one waiter.
  ASSERT_TRUE(eventually([&] { return t.archive.image_download_queue.waiting() == 1; }));

  const auto answer = run_deletion(Reach::Chosen, waiting);
  ASSERT_TRUE(answer && answer->ok) << (answer ? answer->body : "not handled");
  // Releasing frees the slots, so the waiting load proceeds only after its dynamic is gone.
  held->release();

  const auto waiting_answer = answer_of(waiting_load);
  EXPECT_FALSE(waiting_answer.ok);
  EXPECT_EQ(waiting_answer.body, "当前账号中不存在这条图片归档");
  for (auto& load : holder_loads) {
    const auto saved = answer_of(load);
    EXPECT_TRUE(saved.ok) << saved.body;
  }
  // The server saw no request for the waiting load's path, so the deleted dynamic is detected
  // before its download starts.
  EXPECT_TRUE(requests_to("/waiting").empty());
  EXPECT_EQ(files_of(Media::Picture, waiting), std::vector<std::string>{});
}

// ---- delete_all_app_data --------------------------------------------------------------------

TEST(DeleteAllAppData, RemovesDatabaseCopiesAndSessionAndResetsProgress) {
  TestApp t;
  sign_in_as(t, kOwner);
  dynamic_with_events(t, "a");  // leaves a kept connection on the file
  write_file(t.root / "data" / "images" / kOwner / "1-0.jpg", "x");
  write_file(t.root / "cache" / "videos" / "10001-1.mp4", "x");
  write_file(t.root / "data" / "keep.txt", "x");
  // The -wal file beside the database is present while a connection is kept; delete-all is
  // expected to remove it along with the -shm file.
  ASSERT_TRUE(fs::exists(database_file(t).native() + "-wal"));
  (void)with_progress(t.archive, [](ArchiveProgress& p) {
    p.status = ArchiveStatus::Completed;
    p.pages = 3;
  });

  const auto answer = t.call("delete_all_app_data");
  ASSERT_TRUE(answer && answer->ok) << answer->body;
  // Delete-all answers JSON null rather than a count.
  EXPECT_EQ(answer->body, "null");
  for (const auto& gone :
       {database_file(t), fs::path(database_file(t).native() + "-wal"), fs::path(database_file(t).native() + "-shm"),
        t.root / "data" / "images", t.root / "cache" / "videos"})
    EXPECT_FALSE(fs::exists(gone)) << gone;
  // Only the database files and the image and video folders go; other files under data stay.
  EXPECT_TRUE(fs::exists(t.root / "data" / "keep.txt"));
  EXPECT_EQ(*archive_progress_snapshot(t.archive), idle_archive_progress());
  EXPECT_FALSE(t.login->session.has_value());

  // The next command starts on a fresh, empty file.
  sign_in_as(t, kOwner);
  EXPECT_EQ(count_rows(t, "SELECT COUNT(*) FROM archive_dynamics"), 0);
}

TEST(DeleteAllAppData, RemovesTheWebViewsCookiesAndItsFoldersContents) {
  TestApp t;
  sign_in_as(t, kOwner);
  // Cookies on the main web view, which delete-all is expected to leave empty.
  ASSERT_TRUE(t.shell.set_cookie("main", {"p_skey", "secret", ".qzone.qq.com", "/", true}));
  ASSERT_TRUE(t.shell.set_cookie("main", {"uin", "o10001", ".qq.com", "/"}));
  // The web view's data and cache folders are derived from the data folder; files are put in both
  // so their emptying can be checked.
  const fs::path web_data = shell::web_view_data_dir(t.root / "data");
  const fs::path web_cache = shell::web_view_cache_dir(t.root / "data");
  write_file(web_data / "cookies.sqlite", "p_skey");
  write_file(web_data / "localstorage" / "tessaloom.localstorage", "x");
  write_file(web_cache / "WebKitCache" / "Records" / "1", "x");

  const auto answer = t.call("delete_all_app_data");
  ASSERT_TRUE(answer && answer->ok) << answer->body;
  EXPECT_TRUE(t.shell.all_cookies("main")->empty());
  for (const fs::path& folder : {web_data, web_cache}) {
    // The folders themselves remain; only their contents are removed.
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    EXPECT_TRUE(fs::is_empty(folder)) << folder;
  }
  EXPECT_TRUE(fs::exists(t.root / "data")) << "the data folder itself stays";
}

TEST(DeleteAllAppData, NothingPresentAnswersNull) {
  TestApp t;
  // No sign-in and no data: unlike delete_archived_feeds, delete-all needs no session and still
  // answers null.
  const auto answer = t.call("delete_all_app_data");
  ASSERT_TRUE(answer && answer->ok) << answer->body;
  EXPECT_EQ(answer->body, "null");
}

// ---- refusals while archiving ---------------------------------------------------------------

struct RefusalCase {
  std::string name;
  std::string command;
  nlohmann::json args;
  std::optional<ArchiveWriter> holder;  // the writer holding the claim; none: the record says running
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class DeletionWhileArchiving : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(DeletionWhileArchiving, IsRefusedAndChangesNothing) {
  const auto& c = GetParam();
  TestApp t;
  sign_in_as(t, kOwner);
  const auto id = dynamic_with_events(t, "a");
  std::optional<Result<WriterClaim>> held;
  // With a holder, that writer's claim is taken; without one, only the progress record is set to
  // running. Both ways must refuse.
  if (c.holder) held.emplace(claim_archive_writer(t.archive.writers, *c.holder));
  else (void)with_progress(t.archive, [](ArchiveProgress& p) { p.status = ArchiveStatus::Running; });
  nlohmann::json args = c.args;
  // The ids are replaced by the inserted dynamic's id, so an accepted call would have had a row to
  // delete.
  if (args.contains("ids")) args["ids"] = {id};

  const auto answer = t.call(c.command, args);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->body, kRunningText);
  // After the refusal the session, the database file and both event rows are all still there.
  EXPECT_TRUE(t.login->session.has_value());
  EXPECT_TRUE(fs::exists(database_file(t)));
  EXPECT_EQ(count_rows(t, "SELECT COUNT(*) FROM archive_feeds"), 2);
}

// Three commands against a running record and against three writer claims, twelve cases in all.
INSTANTIATE_TEST_SUITE_P(
    ArchiveDeletion, DeletionWhileArchiving,
    ::testing::Values(
        RefusalCase{"DeleteChosenDuringRun", "delete_archived_feeds", {{"ids", {1}}}, std::nullopt},
        RefusalCase{"ClearDuringRun", "clear_archived_feeds", nlohmann::json::object(), std::nullopt},
        RefusalCase{"DeleteAllDuringRun", "delete_all_app_data", nlohmann::json::object(), std::nullopt},
        RefusalCase{"DeleteChosenDuringRunClaim", "delete_archived_feeds", {{"ids", {1}}}, ArchiveWriter::Run},
        RefusalCase{"ClearDuringRunClaim", "clear_archived_feeds", nlohmann::json::object(), ArchiveWriter::Run},
        RefusalCase{"DeleteAllDuringRunClaim", "delete_all_app_data", nlohmann::json::object(), ArchiveWriter::Run},
        RefusalCase{"DeleteChosenDuringBatchRetry", "delete_archived_feeds", {{"ids", {1}}}, ArchiveWriter::BatchRetry},
        RefusalCase{"ClearDuringBatchRetry", "clear_archived_feeds", nlohmann::json::object(),
                    ArchiveWriter::BatchRetry},
        RefusalCase{"DeleteAllDuringBatchRetry", "delete_all_app_data", nlohmann::json::object(),
                    ArchiveWriter::BatchRetry},
        RefusalCase{
            "DeleteChosenDuringSingleRetry", "delete_archived_feeds", {{"ids", {1}}}, ArchiveWriter::SingleRetry},
        RefusalCase{"ClearDuringSingleRetry", "clear_archived_feeds", nlohmann::json::object(),
                    ArchiveWriter::SingleRetry},
        RefusalCase{"DeleteAllDuringSingleRetry", "delete_all_app_data", nlohmann::json::object(),
                    ArchiveWriter::SingleRetry}),
    [](const auto& info) { return info.param.name; });

// Every writer asked while a deletion holds the claim is refused and changes nothing.
TEST(ArchiveDeletion, WritersAreRefusedWhileADeletionHoldsTheClaim) {
  TestApp t;
  sign_in_as(t, kOwner);
  const auto id = dynamic_with_events(t, "a");
  // The test takes a Deletion claim itself. While it is held, the archive start and retry commands
  // are expected to be refused with kDeletionInProgressText, just like the deletions.
  const auto deletion = claim_archive_writer(t.archive.writers, ArchiveWriter::Deletion);
  ASSERT_TRUE(deletion);
  const std::vector<std::pair<std::string, nlohmann::json>> calls = {
      {"start_feed_archive", {{"intervalMs", 2000}}},
      {"retry_all_archive_skips", {{"intervalMs", 2000}}},
      {"retry_archive_skip", {{"id", 1}}},
      {"delete_archived_feeds", {{"ids", {id}}}},
      {"clear_archived_feeds", nlohmann::json::object()},
      {"delete_all_app_data", nlohmann::json::object()}};
  for (const auto& [command, args] : calls) {
    const auto answer = t.call(command, args);
    ASSERT_TRUE(answer) << command;
    EXPECT_FALSE(answer->ok) << command;
    EXPECT_EQ(answer->body, kDeletionInProgressText) << command;
  }
  // None of the refused starts moved the progress record away from idle.
  EXPECT_EQ(*archive_progress_snapshot(t.archive), idle_archive_progress());
  EXPECT_TRUE(t.login->session.has_value());
  EXPECT_EQ(count_rows(t, "SELECT COUNT(*) FROM archive_feeds"), 2);
}

TEST(ArchiveDeletion, BrokenProgressLockIsReportedByEveryCommand) {
  TestApp t;
  sign_in_as(t, kOwner);
  {
    // Setting progress_broken under the mutex marks the lock broken; each deletion command then
    // answers the broken-lock text.
    std::lock_guard lock(t.archive.progress_mutex);
    t.archive.progress_broken = true;
  }
  const std::vector<std::pair<std::string, nlohmann::json>> calls = {{"delete_archived_feeds", {{"ids", {1}}}},
                                                                     {"clear_archived_feeds", nlohmann::json::object()},
                                                                     {"delete_all_app_data", nlohmann::json::object()}};
  for (const auto& [command, args] : calls) {
    const auto answer = t.call(command, args);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "归档状态锁已损坏") << command;
  }
  EXPECT_TRUE(t.login->session.has_value());
  // No database file exists, so the broken lock is reported before the store is opened.
  EXPECT_FALSE(fs::exists(database_file(t)));
}

}  // namespace
}  // namespace tessaloom

namespace tessaloom {
namespace {

// Without statistics SQLite plans by the schema alone, so the plan here is the plan of a large
// archive: the chosen dynamics are found by id and their events by cell, never by walking all of
// the owner's rows.
TEST(DeleteArchivedFeeds, StatementsLookUpTheChosenDynamicsOnly) {
  testing::TestApp t;
  auto db = t.app.store.open();
  ASSERT_TRUE(db.ok()) << db.error();
  // The three statements of a chosen deletion, each planned with EXPLAIN QUERY PLAN.
  for (const char* sql : {kTakeOutInteractorEventsStatement, kDeleteDynamicEventsStatement, kDeleteDynamicsStatement}) {
    SQLite::Statement plan(**db, std::string("EXPLAIN QUERY PLAN ") + sql);
    std::string steps;
    while (plan.executeStep()) {
      // Column 3 of EXPLAIN QUERY PLAN holds the step's text.
      const std::string step = plan.getColumn(3).getString();
      steps += step + "\n";
      // A full scan is allowed only over json_each of the id list or over a subquery, not over a
      // table.
      if (step.starts_with("SCAN ")) {
        EXPECT_TRUE(step.starts_with("SCAN json_each") || step.starts_with("SCAN (subquery")) << sql << "\n" << step;
      }
    }
    // No step may look rows up by owner_uin, and each statement must use the rowid key at least
    // once.
    EXPECT_EQ(steps.find("(owner_uin=?)"), std::string::npos) << sql << "\n" << steps;
    EXPECT_NE(steps.find("USING INTEGER PRIMARY KEY (rowid=?)"), std::string::npos) << sql << "\n" << steps;
  }
}

}  // namespace
}  // namespace tessaloom
