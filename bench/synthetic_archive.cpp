/*
 * Generates one deterministic benchmark archive. make_plan draws every post and a time-ordered
 * event list from a fixed seed. fill_archive turns each event into a feed item, keeping each
 * post's comments and replies so that later items show the thread as it stood at that moment, and
 * passes the items to store_feed_page 40 at a time. synthetic_archive_path builds the file at most
 * once per process and only when it is absent. use_synthetic_archive links a BenchApp's database
 * file to it and signs in as the owner; synthetic_dynamic_id looks up a row id by cell id.
 */
#include "synthetic_archive.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

#include "archive/page_store.h"
#include "archive/query.h"

#ifndef TESSALOOM_BENCH_DATA_DIR
// data_dir uses this only when TESSALOOM_BENCH_DATA is unset or empty; it is relative, so it
// resolves against the current directory.
#define TESSALOOM_BENCH_DATA_DIR "bench-data"
#endif

namespace tessaloom::bench {
namespace {

using nlohmann::json;

// Bump when the shape changes, so that an older file is not taken for this one.
constexpr const char* kFileName = "synthetic-archive-v1.sqlite3";
constexpr std::int64_t kFirstPost = 1'451'606'400;  // 2016-01-01 UTC
// 100,000 × 3,150 s is 315,000,000 s. The random offset make_plan adds stays below 600 s, well
// under this spacing, so publication times never decrease with the post index.
constexpr std::int64_t kPostSpacing = 3'150;        // 100,000 posts over ten years
// This is the size of the array busy_posts returns, and its busy events are subtracted from the
// events to spread.
constexpr std::int64_t kBusyCount = 3;
// Friend indexes run from 0 to 1,999; friend_uin maps them to distinct uins.
constexpr std::int64_t kFriends = 2'000;
// The number of items in each store_feed_page call.
constexpr std::int64_t kPageItems = 40;
// A fixed seed gives the same plan on every build, so a rebuilt file has the same content.
constexpr std::uint64_t kSeed = 20'261'213;

// A Reply drawn for a post that has no comment yet is stored as a Comment instead.
enum class Kind : std::uint8_t { Post, Like, Comment, Reply };
// Guestbook entries get appid 334, never a video and no interactions; Self and Other get 311.
enum class Category : std::uint8_t { Self, Other, Guestbook };

// author is drawn for every post, but original_of uses it only when the category is not Self.
struct Post {
  std::int64_t published_at = 0;
  Category category = Category::Self;
  std::uint8_t pictures = 0;
  bool video = false;
  std::int32_t author = 0;  // a friend, for others' posts and guestbook entries
};

// post indexes Plan::posts, and actor is a friend index.
struct Event {
  std::int64_t time;
  std::int32_t post;
  Kind kind;
  std::int32_t actor;
};

// serial is the item serial at the time of the reply and appears in its text.
struct Reply {
  std::int32_t author;
  std::int64_t date;
  std::int32_t serial;
};
// replies counts every reply to the comment, while last keeps at most three.
struct Comment {
  std::int32_t author;
  std::int64_t date;
  std::int32_t replies = 0;
  std::array<Reply, 3> last{};  // the latest replies, the oldest first
};

// The index is zero-padded to six digits, e.g. post 42 gives "cell000042"; every index below
// 100,000 fits.
std::string cell_of(std::int64_t post) {
  char cell[32];
  std::snprintf(cell, sizeof cell, "cell%06lld", static_cast<long long>(post));
  return cell;
}
// For example, friend 5 gives "2000005".
std::string friend_uin(std::int32_t friend_index) { return std::to_string(2'000'000 + friend_index); }
json user(const std::string& uin, const std::string& nickname) {
  return {{"uin", uin}, {"nickname", nickname}, {"logo", "https://qlogo.example/" + uin + "/100"}};
}
json friend_user(std::int32_t friend_index) {
  return user(friend_uin(friend_index), "好友" + std::to_string(friend_index));
}

// The busy posts: one early, one in the middle, one late.
std::array<std::int64_t, kBusyCount> busy_posts() {
  // With 100,000 dynamics these are posts 10,007, 50,003 and 99,000.
  return {kSyntheticDynamics / 10 + 7, kSyntheticDynamics / 2 + 3, kSyntheticDynamics - 1'000};
}

std::string post_text(std::int64_t post) {
  static const char* const kLines[] = {
      "今天天气很好，出去走走。",  "周末和朋友一起吃饭，很开心！",         "新的一年，新的开始。",
      "分享一组照片[em]e100[/em]", "@{uin:2000001,nick:好友1} 一起来看看", "工作忙完了，终于可以休息一下。"};
  return std::string(kLines[post % 6]) + " #" + std::to_string(post);
}

// Each picture gets four sizes whose height is three quarters of the width (1280 gives 960). Only
// key "1" gets an "https:" prefix; the other URLs stay scheme-relative.
json picture_element(const std::string& cell, int index) {
  const std::string base = "//photo.qzone.example/psc?/V50" + cell + "/" + std::to_string(index);
  json photourl = json::object();
  const std::array<std::pair<const char*, int>, 4> sizes = {{{"0", 1280}, {"1", 640}, {"11", 960}, {"14", 200}}};
  for (const auto& [key, width] : sizes)
    photourl[key] = {{"url", (key[0] == '1' && key[1] == 0 ? "https:" : "") + base + "/" + key},
                     {"width", width},
                     {"height", width * 3 / 4},
                     {"enlarge_rate", 200}};
  return {{"photourl", photourl},
          {"picname", "照片" + std::to_string(index)},
          {"lloc", "NDN0" + cell + std::to_string(index)},
          {"sloc", "NDN0" + cell + std::to_string(index)},
          {"albumid", "V10abcdef"},
          {"busi_param", {{"-1", "https://photo.qzone.example/orig/" + cell + "/" + std::to_string(index)}}},
          {"opsynflag", 0}};
}

// Likes pass with_media false, so their items carry no pictures or video.
json original_of(std::int64_t index, const Post& post, bool with_media) {
  const std::string cell = cell_of(index);
  json author = post.category == Category::Self ? user(kSyntheticOwner, "归档用户") : friend_user(post.author);
  json original = {{"cell_id", {{"cellid", cell}, {"subid", ""}}},
                   {"cell_comm",
                    {{"time", post.published_at},
                     {"appid", post.category == Category::Guestbook ? 334 : 311},
                     {"feedskey", "orig_" + cell}}},
                   {"cell_summary", {{"summary", post_text(index)}}},
                   {"cell_userinfo", {{"user", author}}}};
  if (with_media && post.pictures > 0) {
    json pic = json::array();
    for (int i = 0; i < post.pictures; ++i) pic.push_back(picture_element(cell, i));
    original["cell_pic"] = {{"picdata", {{"pic", pic}}}, {"albumid", "V10abcdef"}, {"uploadnum", post.pictures}};
  }
  if (with_media && post.video)
    original["cell_video"] = {{"videourl", "https://video.qzone.example/" + cell + ".mp4"},
                              {"videourls",
                               {{"0", {{"url", "https://video.qzone.example/" + cell + ".mp4"}}},
                                {"1", {{"url", "https://video.qzone.example/" + cell + "_720.mp4"}}}}},
                              {"coverurl", {{"0", {{"url", "https://video.qzone.example/" + cell + ".jpg"}}}}},
                              {"videotime", 15000}};
  return original;
}

// replyuser is the author of the comment being answered.
json reply_json(const Reply& reply, const Comment& comment) {
  return {{"content", "回复内容 " + std::to_string(reply.serial)},
          {"date", reply.date},
          {"user", {{"uin", friend_uin(reply.author)}, {"nickname", "好友" + std::to_string(reply.author)}}},
          {"replyuser", {{"uin", friend_uin(comment.author)}, {"nickname", "好友" + std::to_string(comment.author)}}}};
}

json comment_json(const std::string& cell, std::size_t number, const Comment& comment) {
  json replys = json::array();
  // Only the up to three replies held in last are listed, while replynum gives the full count.
  for (int i = 0; i < std::min(comment.replies, 3); ++i) replys.push_back(reply_json(comment.last[i], comment));
  return {{"commentid", cell + "_" + std::to_string(number)},
          {"user", {{"uin", friend_uin(comment.author)}, {"nickname", "好友" + std::to_string(comment.author)}}},
          {"content", "评论内容，写得真好！ " + std::to_string(number)},
          {"date", comment.date},
          {"replynum", comment.replies},
          {"replys", replys}};
}

// The post block's comments as the feed shows them: the main comment of the event and the three
// latest comments.
json cell_comment(const std::string& cell, const std::vector<Comment>& comments, std::size_t main) {
  // The start index keeps the last three, e.g. with 5 comments it lists 2, 3 and 4; num still
  // reports all 5.
  json list = json::array();
  for (std::size_t i = comments.size() > 3 ? comments.size() - 3 : 0; i < comments.size(); ++i)
    list.push_back(comment_json(cell, i, comments[i]));
  return {{"main_comment", comment_json(cell, main, comments[main])}, {"comments", list}, {"num", comments.size()}};
}

struct Plan {
  std::vector<Post> posts;
  std::vector<Event> events;  // ascending time
};

Plan make_plan() {
  std::mt19937_64 random(kSeed);
  Plan plan;
  plan.posts.resize(kSyntheticDynamics);
  for (std::int64_t i = 0; i < kSyntheticDynamics; ++i) {
    // The draws per post run in a fixed order, but some happen only under a condition (the time
    // offset, the picture count, the video), so the sequence depends on earlier results and still
    // repeats for the seed.
    Post& post = plan.posts[i];
    // Every 50th post shares its second with the one before.
    post.published_at = i % 50 == 1 && i > 0
                            ? plan.posts[i - 1].published_at
                            : kFirstPost + i * kPostSpacing + static_cast<std::int64_t>(random() % 600);
    const auto draw = random() % 100;
    // A draw of 0–4 gives a guestbook entry (5%), 5–39 another's post (35%), and 40–99 an own post
    // (60%).
    post.category = draw < 5 ? Category::Guestbook : draw < 40 ? Category::Other : Category::Self;
    // 40% of posts have no pictures; the rest have 1 to 9.
    post.pictures = random() % 10 < 4 ? 0 : static_cast<std::uint8_t>(1 + random() % 9);
    post.video = post.category != Category::Guestbook && random() % 100 < 8;
    post.author = static_cast<std::int32_t>(random() % kFriends);
  }
  const auto busy = busy_posts();
  // Busy posts are forced to Self after drawing, so none of them is a guestbook entry.
  for (auto index : busy) plan.posts[index].category = Category::Self;

  // How many interactions each post gets: 10,000 for the busy ones, none for guestbook entries,
  // the rest spread so that the archive holds exactly kSyntheticEvents rows.
  std::vector<std::int64_t> counts(kSyntheticDynamics, 0);
  // 1,000,000 − 100,000 own post items − 3 × 10,000 busy events leaves 870,000 to spread.
  std::int64_t remaining = kSyntheticEvents - kSyntheticDynamics - kBusyCount * kBusyDynamicEvents;
  // Only posts that are neither guestbook entries nor busy receive the spread events.
  std::vector<std::int64_t> open;
  for (std::int64_t i = 0; i < kSyntheticDynamics; ++i)
    if (plan.posts[i].category != Category::Guestbook && std::find(busy.begin(), busy.end(), i) == busy.end())
      open.push_back(i);
  for (auto index : busy) counts[index] = kBusyDynamicEvents;
  while (remaining > 0) {
    const std::int64_t index = open[random() % open.size()];
    // Each take is 1 to 4 events, capped at remaining, so the total comes out exact.
    const std::int64_t take = std::min<std::int64_t>(remaining, 1 + static_cast<std::int64_t>(random() % 4));
    counts[index] += take;
    remaining -= take;
  }

  plan.events.reserve(kSyntheticEvents);
  for (std::int64_t i = 0; i < kSyntheticDynamics; ++i) {
    const Post& post = plan.posts[i];
    plan.events.push_back({post.published_at, static_cast<std::int32_t>(i), Kind::Post, post.author});
    for (std::int64_t e = 0; e < counts[i]; ++e) {
      const auto draw = random() % 100;
      const Kind kind = draw < 55 ? Kind::Like : draw < 85 ? Kind::Comment : Kind::Reply;
      // Events fall 60 s to 30 days after publication, so each post's own item always comes first,
      // while different posts' events interleave once sorted.
      const std::int64_t after = 60 + static_cast<std::int64_t>(random() % (30 * 86'400));
      plan.events.push_back({post.published_at + after, static_cast<std::int32_t>(i), kind,
                             static_cast<std::int32_t>(random() % kFriends)});
    }
  }
  // The stable sort keeps generation order at equal times, e.g. a post sharing its second with the
  // one before stays after it.
  std::stable_sort(plan.events.begin(), plan.events.end(),
                   [](const Event& a, const Event& b) { return a.time < b.time; });
  return plan;
}

// Builds the archive through the real ingest, a page of items at a time, into the store's file.
void fill_archive(const ArchiveStore& store, const Clock& clock) {
  const Plan plan = make_plan();
  // Comments accumulate per post across all its events, so each item's comment block reflects
  // every earlier event.
  std::vector<std::vector<Comment>> comments(kSyntheticDynamics);
  std::int64_t serial = 0;
  json page = json::array();
  const auto started = std::chrono::steady_clock::now();
  for (const Event& event : plan.events) {
    const Post& post = plan.posts[event.post];
    const std::string cell = cell_of(event.post);
    json item;
    // serial is incremented here, so afterwards it is the 1-based count of items built so far.
    const std::string key = "ev_" + std::to_string(serial++);
    auto& post_comments = comments[event.post];
    Kind kind = event.kind;
    if (kind == Kind::Reply && post_comments.empty()) kind = Kind::Comment;
    const int subid = kind == Kind::Post ? 0 : kind == Kind::Like ? 217 : kind == Kind::Comment ? 2 : 311;
    item["comm"] = {{"appid", post.category == Category::Guestbook ? 334 : 311},
                    {"feedskey", key},
                    {"time", event.time},
                    {"subid", subid},
                    {"actiontype", 0},
                    {"operatemask", 1109405703}};
    json original = original_of(event.post, post, kind != Kind::Like);
    if (kind == Kind::Post) {
      item["userinfo"] = {{"user", original["cell_userinfo"]["user"]}};
      item["summary"] = {{"summary", post_text(event.post)}, {"hasmore", 0}};
    } else if (kind == Kind::Like) {
      item["userinfo"] = {{"user", friend_user(event.actor)}};
      item["summary"] = {{"summary", "赞了这条说说"}};
    } else if (kind == Kind::Comment) {
      post_comments.push_back({event.actor, event.time});
      // A new comment becomes the main comment at the last index.
      original["cell_comment"] = cell_comment(cell, post_comments, post_comments.size() - 1);
      item["userinfo"] = {{"user", friend_user(event.actor)}};
      item["summary"] = {{"summary", "评论内容，写得真好！ " + std::to_string(post_comments.size() - 1)}};
    } else {
      // A reply to one of the post's comments; the event row's summary is the reply.
      const std::size_t target = static_cast<std::size_t>(serial) % post_comments.size();
      // The target is the serial modulo the comment count, e.g. serial 1,234 with 5 comments picks
      // comment 4.
      Comment& comment = post_comments[target];
      const Reply reply{event.actor, event.time, static_cast<std::int32_t>(serial)};
      if (comment.replies < 3) comment.last[comment.replies] = reply;
      else std::rotate(comment.last.begin(), comment.last.begin() + 1, comment.last.end()), comment.last[2] = reply;
      ++comment.replies;
      original["cell_comment"] = cell_comment(cell, post_comments, target);
      item["userinfo"] = {{"user", friend_user(event.actor)}};
      item["summary"] = {{"summary", "回复内容 " + std::to_string(reply.serial)}};
    }
    item["original"] = std::move(original);
    page.push_back(std::move(item));
    // 1,000,000 items in pages of 40 make exactly 25,000 full pages, so with these counts every
    // page is stored here.
    if (static_cast<std::int64_t>(page.size()) == kPageItems) {
      auto stored = store_feed_page(store, clock, kSyntheticOwner, page, std::string("cursor"), false);
      if (!stored) {
        std::fprintf(stderr, "synthetic archive: %s\n", stored.error().c_str());
        std::abort();
      }
      page = json::array();
    }
    // Progress is reported every 100,000 items.
    if (serial % 100'000 == 0)
      std::fprintf(stderr, "synthetic archive: %lld of %lld items stored (%.0f s)\n", static_cast<long long>(serial),
                   static_cast<long long>(kSyntheticEvents),
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
  // The remainder page, sent without a cursor, is non-empty only when the item count is not a
  // multiple of 40.
  if (!page.empty() && !store_feed_page(store, clock, kSyntheticOwner, page, std::nullopt, false)) std::abort();
}

std::filesystem::path data_dir() {
  if (const char* dir = std::getenv("TESSALOOM_BENCH_DATA"); dir && *dir) return dir;
  return TESSALOOM_BENCH_DATA_DIR;
}

// Fills the file of a fresh BenchApp and then moves that file to the target.
std::filesystem::path build_archive(const std::filesystem::path& target) {
  std::filesystem::create_directories(target.parent_path());
  std::fprintf(stderr, "synthetic archive: building %s (once; a few minutes)\n", target.c_str());
  BenchApp t;
  fill_archive(t.store, t.clock);
  const auto built = t.data_dir() / kArchiveDatabaseFile;
  release_archive_database_file(built);
  {
    // One file without its write-ahead log, so that it can be moved.
    SQLite::Database db(built.string(), SQLite::OPEN_READWRITE);
    // TRUNCATE empties the log, so the main file holds every page before it is moved.
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  // Renamed into place only once complete, so that an interrupted build is never taken for one.
  const auto partial = std::filesystem::path(target.string() + ".part");
  std::error_code error;
  // When the rename fails, e.g. across file systems, the file is copied instead.
  std::filesystem::rename(built, partial, error);
  if (error) std::filesystem::copy_file(built, partial, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::rename(partial, target);
  return target;
}

}  // namespace

// The static value is computed on the first call; later calls in the process reuse it without
// checking the disk again.
const std::filesystem::path& synthetic_archive_path() {
  static const std::filesystem::path path = [] {
    // Made absolute because the symlinks created elsewhere must point at this file from any
    // directory.
    const auto target = std::filesystem::absolute(data_dir() / kFileName);
    if (std::filesystem::exists(target)) return target;
    return build_archive(target);
  }();
  return path;
}

std::vector<std::string> busy_dynamic_cells() {
  std::vector<std::string> cells;
  for (auto index : busy_posts()) cells.push_back(cell_of(index));
  return cells;
}

void use_synthetic_archive(BenchApp& t) {
  const auto& archive = synthetic_archive_path();
  const auto data = t.data_dir();
  std::filesystem::create_directories(data);
  // replace leaves the data directory with owner read, write and execute only.
  std::filesystem::permissions(data, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  std::filesystem::create_symlink(archive, data / kArchiveDatabaseFile);
  LoginSession session;
  session.uin = kSyntheticOwner;
  session.g_tk = 1;
  // The uin cookie is the owner's uin prefixed with "o", i.e. "o12345".
  session.cookies = {{"p_skey", "bench"}, {"uin", std::string("o") + kSyntheticOwner}};
  t.sign_in(std::move(session));
}

// Returns 0 alike when the store fails to open, the query fails or no row matches.
std::int64_t synthetic_dynamic_id(const ArchiveStore& store, const std::string& cell_id) {
  auto db = store.open();
  if (!db) return 0;
  auto id = query_one<std::int64_t>(
      **db, "SELECT id FROM archive_dynamics WHERE owner_uin=?1 AND cell_id=?2", one_step("synthetic archive: "),
      [](RowReader& row) { return row.integer(0); }, kSyntheticOwner, cell_id);
  return id && *id ? **id : 0;
}

}  // namespace tessaloom::bench
