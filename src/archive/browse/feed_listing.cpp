#include "archive/browse/feed_listing.h"

#include <algorithm>

#include <SQLiteCpp/Statement.h>

#include "archive/browse/stored_comments.h"
#include "archive/query.h"
#include "archive/row_columns.h"
#include "archive/transaction.h"

namespace tessaloom {
namespace {

constexpr const char* kCountQuery = "SELECT COUNT(*) FROM archive_dynamics WHERE owner_uin=?1 AND category=?2";

}  // namespace

const std::string& archived_feed_page_query() {
  // Equal publication times are ordered by row id, so that paging neither repeats nor drops a row.
  static const std::string query = std::string(kDynamicColumns) +
                                   "FROM archive_dynamics d WHERE d.owner_uin=?1 AND d.category=?2\n"
                                   "ORDER BY d.published_at ASC,d.id ASC LIMIT ?3 OFFSET ?4";
  return query;
}

Result<std::vector<ArchivedDynamic>> query_archived_feed_page(const ArchiveStore& store, const std::string& owner,
                                                              const std::string& category, std::uint32_t limit,
                                                              std::uint32_t offset) {
  auto db = store.open();
  if (!db) return db.failure();
  // The dynamics, their counts and their events come from one snapshot of the archive.
  auto snapshot = Transaction::begin(**db, "读取归档失败：");
  if (!snapshot) return snapshot.failure();
  std::vector<ArchivedDynamic> dynamics;
  {
    std::optional<SQLite::Statement> query;
    try {
      query.emplace(**db, archived_feed_page_query());
    } catch (const std::exception& e) {
      return fail("读取归档失败：" + database_error_text(e));
    }
    try {
      query->bind(1, owner);
      query->bind(2, category);
      query->bind(3, static_cast<std::int64_t>(std::clamp<std::uint32_t>(limit, 1, kMaxFeedPageSize)));
      query->bind(4, static_cast<std::int64_t>(offset));
    } catch (const std::exception& e) {
      return fail("查询归档失败：" + database_error_text(e));
    }
    auto rows = read_archived_dynamics(*query);
    if (!rows) return fail("读取归档记录失败：" + rows.error());
    dynamics = std::move(rows).value();
  }
  if (auto filled = fill_dynamic_comments(**db, dynamics); !filled) return filled.failure();
  if (auto filled = fill_dynamic_likes(**db, dynamics); !filled) return filled.failure();
  return dynamics;
}

Result<std::uint64_t> count_archived_category(const ArchiveStore& store, const std::string& owner, const std::string& category) {
  auto db = store.open();
  if (!db) return db.failure();
  try {
    SQLite::Statement count(**db, kCountQuery);
    count.bind(1, owner);
    count.bind(2, category);
    if (!count.executeStep()) return fail("统计归档数量失败：统计没有返回结果");
    auto value = integer_column(count, 0);
    if (!value) return fail("统计归档数量失败：" + value.error());
    return static_cast<std::uint64_t>(std::max<std::int64_t>(*value, 0));
  } catch (const std::exception& e) {
    return fail("统计归档数量失败：" + database_error_text(e));
  }
}

}  // namespace tessaloom
