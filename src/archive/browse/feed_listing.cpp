/*
 * Reads one category of an owner's archived dynamics for the archive page: a page of dynamics
 * filled with their comments and likes, and a separate count. Each call opens its own connection,
 * and the page is read inside one transaction so that its three reads agree.
 */
#include "archive/browse/feed_listing.h"

#include <algorithm>

#include "archive/browse/stored_comments.h"
#include "archive/query.h"
#include "archive/transaction.h"

namespace tessaloom {
namespace {

// Counts the whole category, whatever limit and offset the pages use.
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
  auto rows = query_rows<ArchivedDynamic>(
      **db, archived_feed_page_query(), {"读取归档失败：", "读取归档记录失败：", "读取归档记录失败："},
      read_archived_dynamic, owner, category, std::clamp<std::uint32_t>(limit, 1, kMaxFeedPageSize), offset);
  if (!rows) return rows.failure();
  std::vector<ArchivedDynamic> dynamics = std::move(rows).value();
  // Comments are filled before likes, both on the snapshot's connection; the first failure returns
  // without the page.
  if (auto filled = fill_dynamic_comments(**db, dynamics); !filled) return filled.failure();
  if (auto filled = fill_dynamic_likes(**db, dynamics); !filled) return filled.failure();
  return dynamics;
}

Result<std::uint64_t> count_archived_category(const ArchiveStore& store, const std::string& owner,
                                              const std::string& category) {
  auto db = store.open();
  if (!db) return db.failure();
  constexpr const char* kCountFailed = "统计归档数量失败：";
  auto count = query_one<std::int64_t>(
      **db, kCountQuery, one_step(kCountFailed), [](RowReader& row) { return row.integer(0); }, owner, category);
  if (!count) return count.failure();
  // A count statement that yields no row is treated as a failure rather than as zero.
  if (!*count) return fail(std::string(kCountFailed) + "统计没有返回结果");
  // A negative count from the store is reported as 0.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(**count, 0));
}

}  // namespace tessaloom
