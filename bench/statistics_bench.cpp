// Overview totals, interactors and ranking, and deleting dynamics, on the synthetic archive
// (100,000 dynamics, 1,000,000 event rows).
//
//   build/bench/tessaloom_bench --benchmark_filter='Statistics|Deletion'
//
// The synthetic archive's events come from 2,000 people. The interactor benchmarks also run on a
// working copy whose actors are spread over 20,000 people; the overview and the deletion run on
// that copy too, each deletion deleting 500 dynamics that still exist: early ones, or the latest
// ones, whose events are the latest of many people. The copy is made once, beside the synthetic
// archive, and reused.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <SQLiteCpp/Statement.h>

#include "archive/browse/deletion.h"
#include "archive/browse/interactors.h"
#include "archive/browse/overview.h"
#include "archive/query.h"
#include "synthetic_archive.h"

namespace {

namespace fs = std::filesystem;
using tessaloom::bench::kSyntheticOwner;

constexpr int kWorkingCopyActors = 20'000;

// The working copy: the synthetic archive with each actor split into ten.
const fs::path& working_copy_path() {
  static const fs::path path = [] {
    const fs::path source = tessaloom::bench::synthetic_archive_path();
    const fs::path copy = source.parent_path() / "synthetic-archive-20k-actors.sqlite3";
    if (fs::exists(copy)) return copy;
    const fs::path partial = copy.string() + ".building";
    fs::copy_file(source, partial, fs::copy_options::overwrite_existing);
    {
      SQLite::Database db(partial, SQLite::OPEN_READWRITE);
      db.exec("PRAGMA journal_mode=DELETE");
      SQLite::Statement spread(db,
                               "UPDATE archive_feeds SET actor_uin=actor_uin||'0'||(id%10) "
                               "WHERE actor_uin IS NOT NULL AND actor_uin<>'' AND actor_uin<>?1");
      spread.bind(1, kSyntheticOwner);
      spread.exec();
      // The people changed under the kept interactor totals: the first open sums them again.
      db.exec("DROP TABLE IF EXISTS archive_interactor_totals");
    }
    fs::rename(partial, copy);
    return copy;
  }();
  return path;
}

struct Archives {
  tessaloom::bench::BenchApp synthetic;
  tessaloom::bench::BenchApp copy;

  Archives() {
    tessaloom::bench::use_synthetic_archive(synthetic);
    const auto data = copy.data_dir();
    fs::create_directories(data);
    fs::create_symlink(working_copy_path(), data / tessaloom::kArchiveDatabaseFile);
    tessaloom::LoginSession session;
    session.uin = kSyntheticOwner;
    session.g_tk = 1;
    session.cookies = {{"p_skey", "bench"}};
    copy.sign_in(std::move(session));
    // A file of an older schema gets its missing indexes on first open; not part of any timing.
    for (auto* t : {&synthetic, &copy})
      if (auto db = t->store.open(); !db) std::fprintf(stderr, "%s\n", db.error().c_str());
    // The synthetic archive was written before dynamics stored their picture counts: the first
    // overview counts them from the blocks and stores them, once per file.
    if (auto first = tessaloom::get_archive_overview(copy.app.store, copy.app.login); !first)
      std::fprintf(stderr, "%s\n", first.error().c_str());
  }
};

Archives& archives() {
  static Archives instance;
  return instance;
}

void BM_StatisticsOverview(benchmark::State& state) {
  auto& t = archives().copy;
  for (auto _ : state) {
    auto overview = tessaloom::get_archive_overview(t.app.store, t.app.login);
    if (!overview) state.SkipWithError(overview.error().c_str());
    benchmark::DoNotOptimize(overview);
  }
}
BENCHMARK(BM_StatisticsOverview)->Unit(benchmark::kMillisecond);

tessaloom::bench::BenchApp& archive_for(benchmark::State& state) {
  return state.range(0) == kWorkingCopyActors ? archives().copy : archives().synthetic;
}

void BM_StatisticsInteractors(benchmark::State& state) {
  auto& t = archive_for(state);
  std::size_t people = 0;
  for (auto _ : state) {
    auto list = tessaloom::list_interactors(t.app.store, t.app.login);
    if (!list) state.SkipWithError(list.error().c_str());
    else people = list->size();
  }
  state.counters["people"] = static_cast<double>(people);
}
BENCHMARK(BM_StatisticsInteractors)->Arg(2'000)->Arg(kWorkingCopyActors)->Unit(benchmark::kMillisecond);

void BM_StatisticsRanking(benchmark::State& state) {
  auto& t = archive_for(state);
  for (auto _ : state) {
    auto ranking = tessaloom::get_interaction_ranking(t.app.store, t.app.login, 8);
    if (!ranking) state.SkipWithError(ranking.error().c_str());
    benchmark::DoNotOptimize(ranking);
  }
}
BENCHMARK(BM_StatisticsRanking)->Arg(2'000)->Arg(kWorkingCopyActors)->Unit(benchmark::kMillisecond);

// 500 dynamics of the owner that still exist: the latest ones, or early ones.
tessaloom::Result<std::vector<std::int64_t>> dynamics_to_delete(const tessaloom::ArchiveStore& store, bool latest) {
  auto db = store.open();
  if (!db) return db.failure();
  return tessaloom::query_rows<std::int64_t>(
      **db,
      latest ? "SELECT id FROM archive_dynamics WHERE owner_uin=?1 ORDER BY id DESC LIMIT 500"
             : "SELECT id FROM archive_dynamics WHERE owner_uin=?1 ORDER BY id LIMIT 500 OFFSET 1000",
      tessaloom::one_step("the dynamics to delete: "), [](tessaloom::RowReader& row) { return row.integer(0); },
      kSyntheticOwner);
}

void BM_DeletionOf500Dynamics(benchmark::State& state) {
  auto& t = archives().copy;
  for (auto _ : state) {
    state.PauseTiming();
    auto ids = dynamics_to_delete(t.store, state.range(0) != 0);
    if (!ids) {
      state.SkipWithError(ids.error().c_str());
      break;
    }
    state.ResumeTiming();
    auto deleted = tessaloom::delete_archived_feeds(t.app.archive, t.app.login, t.app.store, t.app.shell, *ids);
    if (!deleted || *deleted != 500) {
      // Leaves the loop at once: a skipped run may not pause the timer again.
      state.SkipWithError(deleted ? "fewer than 500 deleted" : deleted.error().c_str());
      break;
    }
  }
}
BENCHMARK(BM_DeletionOf500Dynamics)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
