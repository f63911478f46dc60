#pragma once
// A large archive for benchmarks, filled through the real ingest (store_feed_page) and kept on disk
// so that every benchmark run, and every benchmark that needs it, reuses the one file.
//
// Shape: 100,000 dynamics of one owner over ten years (about 60% own posts, 35% others' posts, 5%
// guestbook entries), 1,000,000 event rows: each dynamic's own post item, likes, comments with
// replies, replies that only an event row records. Posts carry 0 to 9 pictures (each with several
// sizes under the keys Qzone uses), about 8% a video with a cover. Three dynamics carry 10,000
// events each.
//
// The file lives in $TESSALOOM_BENCH_DATA, or else in bench-data/ of the build folder; it is built
// (in a few minutes) only when missing.
//
//   tessaloom::bench::BenchApp t;
//   tessaloom::bench::use_synthetic_archive(t);   // t's archive is now the synthetic one
//   list_archived_feeds_command(t.app, ...);

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/store.h"
#include "bench_app.h"

namespace tessaloom::bench {

inline constexpr const char* kSyntheticOwner = "12345";
inline constexpr std::int64_t kSyntheticDynamics = 100'000;
inline constexpr std::int64_t kSyntheticEvents = 1'000'000;
inline constexpr std::int64_t kBusyDynamicEvents = 10'000;

// The archive file, built first when it does not exist yet.
const std::filesystem::path& synthetic_archive_path();

// The cell ids of the three dynamics with 10,000 events each.
std::vector<std::string> busy_dynamic_cells();

// Makes `t`'s archive the synthetic one (a link to the file) and signs `t` in as its owner. The
// benchmark must only read it.
void use_synthetic_archive(BenchApp& t);

// The row id of the owner's dynamic with that cell id; 0 when there is none.
std::int64_t synthetic_dynamic_id(const ArchiveStore& store, const std::string& cell_id);

}  // namespace tessaloom::bench
