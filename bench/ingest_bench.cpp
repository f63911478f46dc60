// Feed ingest throughput: pages of 10 to 40 realistic items stored through store_feed_page into
// a database on disk, as the archive run stores them.
//
//   build/bench/tessaloom_bench --benchmark_filter=Ingest

#include <benchmark/benchmark.h>

#include <random>

#include "archive/page_store.h"
#include "bench_app.h"

namespace {

using nlohmann::json;

// A post with pictures, comments and likes, 1.2 to 3.3 KB of JSON (2 KB on average), with the
// blocks Qzone's mobile feed items carry around the post itself.
json realistic_item(std::mt19937& random, int serial) {
  const std::string cell = "cell" + std::to_string(serial);
  json pictures = json::array();
  for (int i = 0; i < static_cast<int>(random() % 6); ++i)
    pictures.push_back({{"photourl",
                         {{"0",
                           {{"url", "https://photo.example/" + cell + "/" + std::to_string(i) + "/0"},
                            {"width", 1280},
                            {"height", 960}}},
                          {"1",
                           {{"url", "https://photo.example/" + cell + "/" + std::to_string(i) + "/1"},
                            {"width", 640},
                            {"height", 480}}}}},
                        {"picname", "照片" + std::to_string(i)},
                        {"lloc", "NDN" + cell + std::to_string(i)},
                        {"albumid", "V10abc" + std::to_string(serial % 7)}});
  json comments = json::array();
  for (int i = 0; i < static_cast<int>(random() % 5); ++i)
    comments.push_back({{"commentid", i},
                        {"content", std::string("评论内容，今天天气很好，我们一起出去玩吧。") + std::to_string(i)},
                        {"date", 1700000000 + i},
                        {"user", {{"uin", std::to_string(10000 + i)}, {"nickname", "好友" + std::to_string(i)}}}});
  json likers = json::array();
  for (int i = 0; i < static_cast<int>(random() % 8); ++i)
    likers.push_back({{"user",
                       {{"uin", std::to_string(20000 + i)},
                        {"nickname", "点赞的人" + std::to_string(i)},
                        {"logo", "https://avatar.example/" + std::to_string(20000 + i)}}}});
  const std::string key = "key_" + cell;
  return {{"comm",
           {{"feedskey", key},
            {"time", 1700000000 + serial},
            {"subid", serial % 3 == 0 ? 217 : 0},
            {"appid", 311},
            {"actiontype", 0},
            {"feedstype", 0},
            {"operatemask", 1109405703},
            {"curlikekey", "http://user.qzone.example/12345/mood/" + cell},
            {"orglikekey", "http://user.qzone.example/12345/mood/" + cell},
            {"ugckey", "12345_311_" + cell}}},
          {"userinfo",
           {{"user",
             {{"uin", "12345"},
              {"nickname", "归档用户"},
              {"logo", "https://avatar.example/12345"},
              {"from", 0},
              {"is_own", 1}}}}},
          {"summary", {{"summary", "这是一条动态的摘要文字，包含一些中文内容和 emoji 😀。"}, {"hasmore", 0}}},
          {"like", {{"isliked", 0}, {"num", likers.size()}, {"likemans", likers}}},
          {"operation",
           {{"busi_param", {{"-100", key}, {"97", "0"}, {"98", "0"}, {"103", ""}}},
            {"share_info", {{"title", "分享标题"}, {"summary", "分享摘要"}}}}},
          {"original",
           {{"cell_id", {{"cellid", cell}, {"subid", ""}}},
            {"cell_comm", {{"time", 1700000000 + serial}, {"appid", 311}, {"feedskey", "orig_" + cell}}},
            {"cell_summary", {{"summary", std::string(200, 'x') + "动态正文"}}},
            {"cell_userinfo", {{"user", {{"uin", "12345"}, {"nickname", "归档用户"}}}}},
            {"cell_pic", {{"picdata", {{"pic", pictures}}}}},
            {"cell_comment", {{"comments", comments}, {"num", comments.size()}}}}}};
}

void BM_IngestPages(benchmark::State& state) {
  tessaloom::bench::BenchApp t;
  // Every page holds new items, as during a first archive run. Each page is built just before it
  // is stored, as the run parses a response just before storing it, with the clock stopped: only
  // the storing is measured.
  std::mt19937 random(7);
  int serial = 0;
  std::int64_t items = 0;
  for (auto _ : state) {
    state.PauseTiming();
    json page = json::array();
    const int count = 10 + static_cast<int>(random() % 31);
    for (int i = 0; i < count; ++i) page.push_back(realistic_item(random, serial++));
    state.ResumeTiming();
    auto stored = tessaloom::store_feed_page(t.store, t.clock, "12345", page, std::string("cursor"), false);
    if (!stored) {
      // Leaves the loop at once: a skipped run may not pause the timer again.
      state.SkipWithError(stored.error().c_str());
      break;
    }
    items += static_cast<std::int64_t>(page.size());
  }
  state.counters["items_per_second"] = benchmark::Counter(static_cast<double>(items), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IngestPages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1000);

// The cost every store step pays before its work: a connection from the pool and the schema checks.
void BM_OpenDatabase(benchmark::State& state) {
  tessaloom::bench::BenchApp t;
  std::mt19937 random(7);
  int serial = 0;
  for (int p = 0; p < 200; ++p) {
    json page = json::array();
    for (int i = 0; i < 25; ++i) page.push_back(realistic_item(random, serial++));
    (void)tessaloom::store_feed_page(t.store, t.clock, "12345", page, std::string("cursor"), false);
  }
  for (auto _ : state) {
    auto db = t.store.open();
    if (!db) state.SkipWithError(db.error().c_str());
  }
}
BENCHMARK(BM_OpenDatabase)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
