#include "archive/browse/single_feed.h"

#include <SQLiteCpp/Statement.h>

#include "archive/browse/stored_comments.h"
#include "archive/query.h"
#include "archive/transaction.h"

namespace tessaloom {
namespace {

constexpr const char* kReadFailed = "读取原始动态失败：";

}  // namespace

const std::string& archived_feed_query() {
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
  std::optional<ArchivedDynamic> dynamic;
  try {
    SQLite::Statement query(**db, archived_feed_query());
    query.bind(1, owner);
    query.bind(2, static_cast<std::int64_t>(id));
    if (!query.executeStep()) return fail(std::string(kDynamicMissingText));
    auto row = archived_dynamic_from_row(query);
    if (!row) return fail(kReadFailed + row.error());
    dynamic = std::move(row).value();
  } catch (const std::exception& e) {
    return fail(kReadFailed + database_error_text(e));
  }
  if (auto filled = fill_dynamic_comments(**db, {&*dynamic, 1}); !filled) return filled.failure();
  if (auto filled = fill_dynamic_likes(**db, {&*dynamic, 1}); !filled) return filled.failure();
  return std::move(*dynamic);
}

}  // namespace tessaloom
