// HTML export of the synthetic archive (100,000 dynamics, 1,000,000 event rows): time and peak
// memory of whole exports, and the time of an export of ten chosen dynamics.
//
//   build/bench/tessaloom_bench --benchmark_filter='Export'
//
// Peak memory is the process's resident high-water mark, reset just before each export
// (/proc/self/clear_refs), so it counts what the export itself adds to what the process holds.

#include <SQLiteCpp/Transaction.h>
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/archive_browse_commands.h"
#include "archive/browse/export_command.h"
#include "archive/browse/export_document.h"
#include "archive/browse/stored_comments.h"
#include "archive/query.h"
#include "synthetic_archive.h"

namespace {

using nlohmann::json;
using tessaloom::bench::kSyntheticOwner;

// Resident set sizes of this process in KiB: "VmHWM" (peak) or "VmRSS" (now).
long status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  return 0;
}

void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Processor time of every thread of the process so far, in seconds: on a busy machine, where the
// parts of an export wait for a core, this says more than the elapsed time.
double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Archive {
  tessaloom::bench::BenchApp t;
  Archive() { tessaloom::bench::use_synthetic_archive(t); }
};

Archive& archive() {
  static Archive instance;
  return instance;
}

// Runs `export_once` per iteration; reports the largest peak above the resident size before it.
// `export_once` answers the document's size, or none when it failed (and skipped the benchmark).
template <class Export>
void measure_exports(benchmark::State& state, Export export_once) {
  long peak_added_kib = 0;
  std::size_t bytes = 0;
  double cpu_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    reset_peak_memory();
    const long before = status_kib("VmRSS");
    const double cpu_before = process_cpu_seconds();
    state.ResumeTiming();
    const std::optional<std::size_t> exported = export_once();
    state.PauseTiming();
    // A skipped run leaves the loop at once: the timer may not be touched again.
    if (!exported) break;
    bytes = *exported;
    cpu_seconds += process_cpu_seconds() - cpu_before;
    peak_added_kib = std::max(peak_added_kib, status_kib("VmHWM") - before);
    state.ResumeTiming();
  }
  if (state.error_occurred()) return;
  state.counters["peak_MiB"] = static_cast<double>(peak_added_kib) / 1024.0;
  state.counters["all_threads_cpu_s"] = cpu_seconds / static_cast<double>(state.iterations());
  state.counters["document_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// One category through the command, as the page calls it.
void BM_ExportCategory(benchmark::State& state) {
  Archive& a = archive();
  const char* category = state.range(0) == 0 ? "self" : "other";
  measure_exports(state, [&]() -> std::optional<std::size_t> {
    auto answer = tessaloom::export_archived_html_command(a.t.app, {{"category", category}});
    if (!answer) {
      state.SkipWithError(answer.error().c_str());
      return std::nullopt;
    }
    return answer->size();
  });
  state.SetLabel(category);
}
BENCHMARK(BM_ExportCategory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// All 100,000 dynamics in one answer: no category holds them all, so the cards of the three
// categories are written as the command writes one category's, then answered together.
void BM_ExportAllDynamics(benchmark::State& state) {
  Archive& a = archive();
  std::size_t dynamics = 0;
  measure_exports(state, [&]() -> std::optional<std::size_t> {
    auto db = a.t.store.open();
    if (!db) {
      state.SkipWithError(db.error().c_str());
      return std::nullopt;
    }
    std::vector<tessaloom::ExportCards> all;
    for (const char* category : {"self", "other", "guestbook"}) {
      auto cards = tessaloom::write_export_cards(a.t.app.store, a.t.app.tasks, **db, kSyntheticOwner, category,
                                                 std::nullopt, tessaloom::ExportText::JsonString);
      if (!cards) {
        state.SkipWithError(cards.error().c_str());
        return std::nullopt;
      }
      all.push_back(std::move(cards).value());
    }
    dynamics = 0;
    for (const auto& cards : all) dynamics += cards.dynamics;
    const std::string answer = tessaloom::join_export_document("本人动态", kSyntheticOwner, 1700000000, all,
                                                               tessaloom::ExportText::JsonString);
    return answer.size();
  });
  state.SetLabel(std::to_string(dynamics) + " dynamics");
}
BENCHMARK(BM_ExportAllDynamics)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The floor under a whole export, on one thread: bare SQLite stepping of the same statements over
// all 100,000 dynamics (the dynamics of each category, then every dynamic's comment and like rows,
// their values looked at in place), and bare parsing of the stored blocks those rows hold (the
// pictures of each dynamic, the comment block of each comment row) into the JSON library's trees.
// Divided by the cores at hand, their sum is about the least a whole export can take.
void BM_ExportFloor(benchmark::State& state) {
  Archive& a = archive();
  double sqlite_s = 0, parse_s = 0;
  std::size_t block_bytes = 0;
  for (auto _ : state) {
    auto db = a.t.store.open();
    if (!db) {
      state.SkipWithError(db.error().c_str());
      return;
    }
    std::vector<std::string> cells, blocks;
    std::size_t seen = 0;
    const auto look_at = [&seen](SQLite::Statement& row) {
      for (int i = 0; i < row.getColumnCount(); ++i) seen += static_cast<std::size_t>(row.getColumn(i).getBytes());
    };
    const auto started = std::chrono::steady_clock::now();
    SQLite::Transaction read(**db);
    for (const char* category : {"self", "other", "guestbook"}) {
      SQLite::Statement dynamics(**db, tessaloom::export_dynamics_query(false));
      dynamics.bind(1, kSyntheticOwner);
      dynamics.bind(2, category);
      while (dynamics.executeStep()) {
        look_at(dynamics);
        cells.push_back(dynamics.getColumn(2).getString());
        if (!dynamics.getColumn(7).isNull()) blocks.push_back(dynamics.getColumn(7).getString());
      }
    }
    SQLite::Statement comments(**db, tessaloom::kCommentStatement);
    SQLite::Statement likes(**db, tessaloom::kLikeStatement);
    for (const std::string& cell : cells) {
      for (SQLite::Statement* events : {&comments, &likes}) {
        events->reset();
        events->bind(1, kSyntheticOwner);
        events->bind(2, cell);
        while (events->executeStep()) {
          look_at(*events);
          if (events == &comments && !events->getColumn(0).isNull()) blocks.push_back(events->getColumn(0).getString());
        }
      }
    }
    const auto stepped = std::chrono::steady_clock::now();
    block_bytes = 0;
    for (const std::string& block : blocks) {
      block_bytes += block.size();
      benchmark::DoNotOptimize(json::parse(block, nullptr, false));
    }
    const auto parsed = std::chrono::steady_clock::now();
    sqlite_s += std::chrono::duration<double>(stepped - started).count();
    parse_s += std::chrono::duration<double>(parsed - stepped).count();
    benchmark::DoNotOptimize(seen);
  }
  state.counters["sqlite_s"] = sqlite_s / static_cast<double>(state.iterations());
  state.counters["json_parse_s"] = parse_s / static_cast<double>(state.iterations());
  state.counters["blocks_MiB"] = static_cast<double>(block_bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ExportFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Ten dynamics spread over the category, chosen newest first.
void BM_ExportChosen(benchmark::State& state) {
  Archive& a = archive();
  std::vector<std::int64_t> ids;
  {
    auto db = a.t.store.open();
    if (!db) {
      state.SkipWithError(db.error().c_str());
      return;
    }
    std::int64_t row = 0;
    auto spread = tessaloom::for_each_row(
        **db,
        "SELECT id FROM archive_dynamics WHERE owner_uin=?1 AND category='self' ORDER BY published_at DESC,id DESC",
        tessaloom::one_step("the chosen dynamics: "),
        [&](tessaloom::RowReader& reader) {
      const std::int64_t id = reader.integer(0);
      if (row++ % 6000 == 0) ids.push_back(id);
      return ids.size() < 10;
        },
        kSyntheticOwner);
    if (!spread) {
      state.SkipWithError(spread.error().c_str());
      return;
    }
  }
  const json args = {{"category", "self"}, {"ids", ids}};
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto answer = tessaloom::export_archived_html_command(a.t.app, args);
    if (!answer) state.SkipWithError(answer.error().c_str());
    else bytes = answer->size();
  }
  state.SetLabel(std::to_string(ids.size()) + " ids, " + std::to_string(bytes / 1024) + " KiB answer");
}
BENCHMARK(BM_ExportChosen)->Unit(benchmark::kMillisecond)->UseRealTime();

// The chosen dynamics must be looked up by row id, not found by walking the category; the row ids
// of a whole category come from its index alone, in order, without a sort.
void BM_ExportPlans(benchmark::State& state) {
  Archive& a = archive();
  std::string problems;
  for (auto _ : state) {
    auto db = a.t.store.open();
    const auto plan_of = [&](const std::string& sql, const char* name) {
      SQLite::Statement explain(**db, "EXPLAIN QUERY PLAN " + sql);
      std::string plan;
      while (explain.executeStep()) plan += explain.getColumn(3).getString() + "\n";
      std::fprintf(stderr, "-- export %s\n%s", name, plan.c_str());
      return plan;
    };
    plan_of(tessaloom::export_dynamics_query(false), "category");
    if (plan_of(tessaloom::export_dynamics_query(true), "chosen").find("INTEGER PRIMARY KEY (rowid=?)") ==
        std::string::npos)
      problems += "chosen dynamics are not looked up by row id; ";
    const std::string ids = plan_of(tessaloom::export_ids_query(false), "row ids of the category");
    if (ids.find("COVERING INDEX") == std::string::npos || ids.find("TEMP B-TREE") != std::string::npos)
      problems += "the row ids of a category are not read from its index in order; ";
    if (plan_of(tessaloom::export_ids_query(true), "row ids of chosen").find("INTEGER PRIMARY KEY (rowid=?)") ==
        std::string::npos)
      problems += "chosen row ids are not looked up by row id; ";
  }
  if (!problems.empty()) state.SkipWithError(problems.c_str());
}
BENCHMARK(BM_ExportPlans)->Iterations(1);

}  // namespace
