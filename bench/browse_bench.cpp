// Browsing the synthetic archive (100,000 dynamics, 1,000,000 event rows): each command beside the
// same statements stepped by bare SQLite, which reads every column and does nothing else.
//
//   build/bench/tessaloom_bench --benchmark_filter='Browse'
//
// The list benchmarks warm the file's pages first, so that each offset is measured alike.
// BM_BrowsePlans prints the query plan of every browse statement and fails when the list plan
// sorts in a temporary B-tree or an event look-up does not go through the dynamic's index.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <memory>

#include "app/archive_browse_commands.h"
#include "archive/browse/feed_listing.h"
#include "archive/browse/media_timeline.h"
#include "archive/browse/single_feed.h"
#include "archive/browse/stored_comments.h"
#include "synthetic_archive.h"

namespace {

using nlohmann::json;
using tessaloom::bench::kSyntheticOwner;

// The shared fixture: the application over the synthetic archive, a second read-only connection to
// the same file for the bare benchmarks, and three figures taken once so every benchmark picks
// offsets and ids from the same data.
struct Archive {
  tessaloom::bench::BenchApp t;
  sqlite3* bare = nullptr;
  std::int64_t self_count = 0;
  std::int64_t media_total = 0;
  // The row id of the dynamic behind the second busy cell, used by the single-dynamic benchmarks.
  std::int64_t busy_id = 0;

  Archive() {
    // The application is pointed at the synthetic archive before the bare connection opens its
    // path, so both read the same file.
    tessaloom::bench::use_synthetic_archive(t);
    sqlite3_open_v2(tessaloom::bench::synthetic_archive_path().c_str(), &bare, SQLITE_OPEN_READONLY, nullptr);
    self_count = static_cast<std::int64_t>(*tessaloom::count_archived_category(t.app.store, kSyntheticOwner, "self"));
    // A page of one item at offset 0 is enough to read the total media count across all years.
    media_total = static_cast<std::int64_t>(
        tessaloom::list_archived_media(t.app.store, kSyntheticOwner, 1, 0, std::nullopt)->total);
    busy_id = tessaloom::bench::synthetic_dynamic_id(t.store, tessaloom::bench::busy_dynamic_cells()[1]);
  }
  ~Archive() { sqlite3_close(bare); }
};

// It is built by whichever benchmark asks first, before that benchmark's timed loop, and then
// shared by all of them.
Archive& archive() {
  static Archive instance;
  return instance;
}

// ---- bare SQLite --------------------------------------------------------------------------------

struct Bare {
  sqlite3_stmt* s = nullptr;
  // The length -1 makes SQLite read the SQL up to its terminating NUL.
  Bare(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s, nullptr); }
  ~Bare() { sqlite3_finalize(s); }
  void text(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary string such as the converted
    // "self" literal may be bound and then destroyed.
    sqlite3_bind_text(s, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  void integer(int i, std::int64_t v) { sqlite3_bind_int64(s, i, v); }
  // Steps every row, touching every column; answers the number of rows.
  std::int64_t drain() {
    std::int64_t rows = 0;
    const int columns = sqlite3_column_count(s);
    while (sqlite3_step(s) == SQLITE_ROW) {
      ++rows;
      for (int c = 0; c < columns; ++c) {
        // Integer columns are read with column_int64 and every other column as text; DoNotOptimize
        // keeps each read from being dropped.
        if (sqlite3_column_type(s, c) == SQLITE_INTEGER) benchmark::DoNotOptimize(sqlite3_column_int64(s, c));
        else benchmark::DoNotOptimize(sqlite3_column_text(s, c));
      }
    }
    // Reset keeps the bindings, so the caller may step the statement again or rebind it.
    sqlite3_reset(s);
    return rows;
  }
};

// The dynamics of the page, then the comment and like rows of each.
void bare_events(sqlite3* db, sqlite3_stmt* dynamics) {
  // Both event statements are prepared once per call and rebound per cell, rather than prepared
  // for each cell.
  Bare comments(db, tessaloom::kCommentStatement), likes(db, tessaloom::kLikeStatement);
  std::vector<std::string> cells;
  while (sqlite3_step(dynamics) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(dynamics); ++c) benchmark::DoNotOptimize(sqlite3_column_text(dynamics, c));
    // Column 2 is the cell key bound into the event statements. It is copied because the text
    // pointer lasts only until the next step.
    cells.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(dynamics, 2)));
  }
  sqlite3_reset(dynamics);
  // All comment look-ups run before all like look-ups, so each statement covers the whole page in
  // turn.
  for (const auto& cell : cells) {
    comments.text(1, kSyntheticOwner);
    comments.text(2, cell);
    comments.drain();
  }
  for (const auto& cell : cells) {
    likes.text(1, kSyntheticOwner);
    likes.text(2, cell);
    likes.drain();
  }
}

// Picks the list offset for argument 0, 1 or 2: the first page, 50,000 capped at the last page, or
// the last page. With 60,000 self dynamics, end is 59,950, so the offsets are 0, 50,000 and
// 59,950. With fewer than 50 dynamics, all three are 0.
std::int64_t list_offset(int which) {
  const std::int64_t end = std::max<std::int64_t>(archive().self_count - 50, 0);
  return which == 0 ? 0 : which == 1 ? std::min<std::int64_t>(50'000, end) : end;
}

// ---- list ---------------------------------------------------------------------------------------

void BM_BrowseList(benchmark::State& state) {
  Archive& a = archive();
  const json args = {{"limit", 50}, {"offset", list_offset(static_cast<int>(state.range(0)))}, {"category", "self"}};
  for (auto _ : state) {
    auto answer = tessaloom::list_archived_feeds_command(a.t.app, args);
    if (!answer) state.SkipWithError(answer.error().c_str());
    benchmark::DoNotOptimize(answer);
  }
  state.SetLabel("offset " + std::to_string(args["offset"].get<std::int64_t>()));
}
BENCHMARK(BM_BrowseList)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.3);

// The command's database work alone, on the calling thread (no hand-over to the blocking pool,
// no JSON answer).
void BM_BrowseListJob(benchmark::State& state) {
  Archive& a = archive();
  const auto offset = static_cast<std::uint32_t>(list_offset(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto page = tessaloom::query_archived_feed_page(a.t.app.store, kSyntheticOwner, "self", 50, offset);
    if (!page) state.SkipWithError(page.error().c_str());
    benchmark::DoNotOptimize(page);
  }
  state.SetLabel("offset " + std::to_string(offset));
}
BENCHMARK(BM_BrowseListJob)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.3);

void BM_BrowseListBare(benchmark::State& state) {
  Archive& a = archive();
  const std::int64_t offset = list_offset(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Preparation and finalisation of the page statement fall inside the timed loop.
    Bare dynamics(a.bare, tessaloom::archived_feed_page_query().c_str());
    // The parameters are, in order, the owner, the category, the page size 50 and the offset.
    dynamics.text(1, kSyntheticOwner);
    dynamics.text(2, "self");
    dynamics.integer(3, 50);
    dynamics.integer(4, offset);
    bare_events(a.bare, dynamics.s);
  }
  state.SetLabel("offset " + std::to_string(offset));
}
BENCHMARK(BM_BrowseListBare)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.3);

// ---- count --------------------------------------------------------------------------------------

void BM_BrowseCount(benchmark::State& state) {
  Archive& a = archive();
  const json args = {{"category", "self"}};
  for (auto _ : state) {
    auto answer = tessaloom::count_archived_feeds_command(a.t.app, args);
    if (!answer) state.SkipWithError(answer.error().c_str());
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_BrowseCount)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BrowseCountBare(benchmark::State& state) {
  Archive& a = archive();
  for (auto _ : state) {
    Bare count(a.bare, "SELECT COUNT(*) FROM archive_dynamics WHERE owner_uin=?1 AND category=?2");
    count.text(1, kSyntheticOwner);
    count.text(2, "self");
    count.drain();
  }
}
BENCHMARK(BM_BrowseCountBare)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- one dynamic with 10,000 events ------------------------------------------------------------

void BM_BrowseGetBusyFeed(benchmark::State& state) {
  Archive& a = archive();
  const json args = {{"id", a.busy_id}};
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto answer = tessaloom::get_archived_feed_command(a.t.app, args);
    if (!answer) state.SkipWithError(answer.error().c_str());
    else bytes = answer->size();
  }
  state.SetLabel(std::to_string(bytes / 1024) + " KiB answer");
}
BENCHMARK(BM_BrowseGetBusyFeed)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BrowseGetBusyFeedBare(benchmark::State& state) {
  Archive& a = archive();
  for (auto _ : state) {
    Bare dynamic(a.bare, tessaloom::archived_feed_query().c_str());
    dynamic.text(1, kSyntheticOwner);
    dynamic.integer(2, a.busy_id);
    bare_events(a.bare, dynamic.s);
  }
}
BENCHMARK(BM_BrowseGetBusyFeedBare)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- media timeline -----------------------------------------------------------------------------

constexpr std::int32_t kMediaYear = 2021;

// The slice start for argument 0, 1 or 2 is the first item, the middle, or the last 60 items. A
// total of 1,000 gives 0, 500 and 940, and a total under 60 puts the end at 0.
std::int64_t media_offset(int which, std::int64_t total) {
  const std::int64_t end = std::max<std::int64_t>(total - 60, 0);
  return which == 0 ? 0 : which == 1 ? total / 2 : end;
}

// Arg 0: start, middle, end; arg 1: without (0) or with (1) a year.
void BM_BrowseMedia(benchmark::State& state) {
  Archive& a = archive();
  std::optional<std::int32_t> year;
  if (state.range(1)) year = kMediaYear;
  std::int64_t total = a.media_total;
  // With a year, the total is read again for that year alone, so the middle and end offsets fall
  // inside the filtered timeline.
  if (year)
    total =
        static_cast<std::int64_t>(tessaloom::list_archived_media(a.t.app.store, kSyntheticOwner, 1, 0, year)->total);
  const std::int64_t offset = media_offset(static_cast<int>(state.range(0)), total);
  json args = {{"limit", 60}, {"offset", offset}};
  if (year) args["year"] = *year;
  for (auto _ : state) {
    auto answer = tessaloom::list_archived_media_command(a.t.app, args);
    if (!answer) state.SkipWithError(answer.error().c_str());
    benchmark::DoNotOptimize(answer);
  }
  state.SetLabel((year ? "year " + std::to_string(*year) + ", " : std::string()) + "offset " + std::to_string(offset) +
                 " of " + std::to_string(total));
}
BENCHMARK(BM_BrowseMedia)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

// The same statements: the years, the counts of every dynamic, the rows of the slice.
void BM_BrowseMediaBare(benchmark::State& state) {
  Archive& a = archive();
  std::optional<std::int32_t> year;
  if (state.range(1)) year = kMediaYear;
  std::int64_t total = a.media_total;
  if (year)
    total =
        static_cast<std::int64_t>(tessaloom::list_archived_media(a.t.app.store, kSyntheticOwner, 1, 0, year)->total);
  const std::int64_t first = media_offset(static_cast<int>(state.range(0)), total);
  for (auto _ : state) {
    // All three statements are prepared afresh in each iteration and finalised when it ends.
    Bare years(a.bare, tessaloom::kMediaYearsQuery), counts(a.bare, tessaloom::kMediaCountsQuery),
        row(a.bare, tessaloom::kMediaRowQuery);
    years.text(1, kSyntheticOwner);
    years.drain();
    counts.text(1, kSyntheticOwner);
    // Without a year, parameter 2 stays unbound, and SQLite passes it as NULL.
    if (year) counts.integer(2, *year);
    std::int64_t position = 0;
    while (sqlite3_step(counts.s) == SQLITE_ROW) {
      const std::int64_t at = position;
      // Columns 2 and 3 are added as this dynamic's media count, so position becomes the index
      // just past its last item.
      position += sqlite3_column_int64(counts.s, 2) + sqlite3_column_int64(counts.s, 3);
      // A dynamic is fetched only if its range [at, position) overlaps the window [first, first +
      // 60). With first at 100, a dynamic spanning 95 to 103 is fetched and one starting at 160 is
      // skipped, yet every remaining counts row is still stepped.
      if (position <= first || at >= first + 60) continue;
      row.integer(1, sqlite3_column_int64(counts.s, 0));
      row.drain();
    }
  }
  state.SetLabel((year ? "year " + std::to_string(*year) + ", " : std::string()) + "offset " + std::to_string(first));
}
BENCHMARK(BM_BrowseMediaBare)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- plans --------------------------------------------------------------------------------------

std::string plan_of(sqlite3* db, const std::string& sql) {
  Bare explain(db, ("EXPLAIN QUERY PLAN " + sql).c_str());
  std::string plan;
  // Column 3 of each EXPLAIN QUERY PLAN row holds its detail text, which is kept one line per plan
  // step.
  while (sqlite3_step(explain.s) == SQLITE_ROW)
    plan += std::string(reinterpret_cast<const char*>(sqlite3_column_text(explain.s, 3))) + "\n";
  return plan;
}

void BM_BrowsePlans(benchmark::State& state) {
  Archive& a = archive();
  const std::pair<const char*, std::string> statements[] = {
      {"list", tessaloom::archived_feed_page_query()},
      {"count", "SELECT COUNT(*) FROM archive_dynamics WHERE owner_uin=?1 AND category=?2"},
      {"single", tessaloom::archived_feed_query()},
      {"comments", tessaloom::kCommentStatement},
      {"likes", tessaloom::kLikeStatement},
      {"media years", tessaloom::kMediaYearsQuery},
      {"media counts", tessaloom::kMediaCountsQuery},
      {"media row", tessaloom::kMediaRowQuery},
  };
  std::string problems;
  for (auto _ : state) {
    for (const auto& [name, sql] : statements) {
      const std::string plan = plan_of(a.bare, sql);
      // Every plan is printed to stderr whether or not it passes, so it can be read beside any
      // failure.
      std::fprintf(stderr, "-- %s\n%s", name, plan.c_str());
      // The list must come in index order. A temporary B-tree for ORDER BY means SQLite sorts the
      // rows itself.
      if (std::string(name) == "list" && plan.find("USE TEMP B-TREE FOR ORDER BY") != std::string::npos)
        problems += "the list sorts in a temporary B-tree; ";
      // An event look-up passes only if its plan names idx_archive_feeds_dynamic_events.
      if ((std::string(name) == "comments" || std::string(name) == "likes") &&
          plan.find("idx_archive_feeds_dynamic_events") == std::string::npos)
        problems += std::string(name) + " do not use the dynamic's index; ";
    }
  }
  // All failures are gathered first and then reported together in one skip.
  if (!problems.empty()) state.SkipWithError(problems.c_str());
}
BENCHMARK(BM_BrowsePlans)->Iterations(1);

}  // namespace
