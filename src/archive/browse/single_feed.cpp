/*
 * Reads one archived dynamic by owner and row id, then fills its comments and likes from its event
 * rows, all inside one read transaction. A missing row, a row of another owner, or any failed step
 * ends the read with no partial result.
 */
#include "archive/browse/single_feed.h"

#include "archive/browse/stored_comments.h"
#include "archive/query.h"
#include "archive/transaction.h"

namespace tessaloom {
namespace {

constexpr const char* kReadFailed = "读取原始动态失败：";

}  // namespace

const std::string& archived_feed_query() {
  // Built on first use and kept for the life of the process; function-local static initialization
  // is thread-safe in C++11.
  static const std::string query =
      std::string(kDynamicColumns) + "FROM archive_dynamics d WHERE d.owner_uin=?1 AND d.id=?2";
  return query;
}

Result<ArchivedDynamic> get_archived_feed(const ArchiveStore& store, const std::string& owner, std::int64_t id) {
  auto db = store.open();
  if (!db) return db.failure();
  // The dynamic, its counts and its events come from one snapshot of the archive.
  auto snapshot = Transaction::begin(**db, kReadFailed);
  if (!snapshot) return snapshot.failure();
  auto found =
      query_one<ArchivedDynamic>(**db, archived_feed_query(), one_step(kReadFailed), read_archived_dynamic, owner, id);
  if (!found) return found.failure();
  if (!*found) return fail(std::string(kDynamicMissingText));
  std::optional<ArchivedDynamic>& dynamic = *found;
  // A span of one lets the batch fillers serve a single dynamic; either filler failing ends the
  // whole read.
  if (auto filled = fill_dynamic_comments(**db, {&*dynamic, 1}); !filled) return filled.failure();
  if (auto filled = fill_dynamic_likes(**db, {&*dynamic, 1}); !filled) return filled.failure();
  return std::move(*dynamic);
}

}  // namespace tessaloom
