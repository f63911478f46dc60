/*
 * Computes the overview totals of the signed-in account from the archive database and the size of
 * its file. get_archive_overview resolves the credentials, the database path and a connection,
 * then runs three queries in turn: the count of dynamics, the like and comment sums in one
 * statement, and the picture total from count_pictures. A failing step returns its failure at
 * once, while an unreadable file size only leaves database_bytes at 0. archive_overview_json
 * writes the totals under fixed camelCase keys.
 */
#include "archive/browse/overview.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "archive/browse/media_urls.h"
#include "archive/query.h"
#include "archive/row_columns.h"

namespace tessaloom {
namespace {

constexpr const char* kDynamicsSql = "SELECT COUNT(*) FROM archive_dynamics WHERE owner_uin=?1";
// The first sum counts like events (217, as kLikeEventType in records.h), the second counts
// comment and reply events (2 and 311). COALESCE turns the NULL sum of an account with no feeds
// into 0.
constexpr const char* kEventsSql =
    "SELECT COALESCE(SUM(CASE WHEN event_type=217 THEN 1 ELSE 0 END),0),\n"
    "                COALESCE(SUM(CASE WHEN event_type IN (2,311) THEN 1 ELSE 0 END),0)\n"
    "         FROM archive_feeds WHERE owner_uin=?1";
// Rows keep the number of their pictures with an address beside the picture block (counted by
// the ingest, or on open for older rows; 0 without a block); a row still without one is counted
// from its block.
constexpr const char* kStoredPictureCountSql =
    "SELECT COALESCE(SUM(media_photos),0) FROM archive_dynamics WHERE owner_uin=?1";
// Only rows without a stored count are read here, so the stored sum and these rows together count
// each block once.
constexpr const char* kUncountedPicturesSql =
    "SELECT pictures_json FROM archive_dynamics WHERE owner_uin=?1 AND media_photos IS NULL AND pictures_json IS NOT NULL";

Result<std::uint64_t> count_pictures(ArchiveConnection& db, const std::string& uin) {
  SQLite::Statement* stored = nullptr;
  SQLite::Statement* uncounted = nullptr;
  try {
    stored = &db.statement(kStoredPictureCountSql);
    uncounted = &db.statement(kUncountedPicturesSql);
  } catch (const std::exception& e) {
    return fail("读取图片统计失败：" + database_error_text(e));
  }
  // The statements are borrowed from the connection, so both are reset on every exit, the failure
  // returns included, to leave them ready for their next use.
  ResetOnExit reset_stored{*stored};
  ResetOnExit reset_uncounted{*uncounted};
  std::uint64_t total = 0;
  bool has_row = false;
  try {
    stored->bind(1, uin);
    if (stored->executeStep()) total = clamped_count(stored->getColumn(0).getInt64());
    stored->tryReset();
    uncounted->bind(1, uin);
    // The first step runs inside this try, so a failing query fails the whole count, while a
    // failure inside the loop below only ends it.
    has_row = uncounted->executeStep();
  } catch (const std::exception& e) {
    return fail("查询图片统计失败：" + database_error_text(e));
  }
  try {
    for (; has_row; has_row = uncounted->executeStep()) {
      auto text = optional_text_column(*uncounted, 0);
      // A column that yields no text adds nothing; otherwise the block adds as many pictures as
      // picture_urls finds in it.
      if (text && *text) total += picture_urls(*text).size();
    }
  } catch (const std::exception&) {
    // The count ends with the total reached so far.
  }
  return total;
}

}  // namespace

Result<ArchiveOverview> get_archive_overview(const ArchiveStore& store, QLoginState& login) {
  auto credentials = qzone_credentials(login);
  if (!credentials) return credentials.failure();
  auto path = store.database_path();
  if (!path) return path.failure();
  auto db = store.open();
  if (!db) return db.failure();
  ArchiveOverview overview;

  constexpr const char* kDynamicsFailed = "统计原动态失败：";
  auto dynamics = query_one<std::int64_t>(
      **db, kDynamicsSql, one_step(kDynamicsFailed), [](RowReader& row) { return row.integer(0); }, credentials->uin);
  if (!dynamics) return dynamics.failure();
  // query_one gives an empty optional when no row comes back; a COUNT without GROUP BY returns one
  // row, so this only guards an unexpected empty result.
  if (!*dynamics) return fail(std::string(kDynamicsFailed) + "查询没有返回结果");
  overview.dynamics = clamped_count(**dynamics);

  constexpr const char* kEventsFailed = "统计互动记录失败：";
  auto events = query_one<std::pair<std::int64_t, std::int64_t>>(
      **db, kEventsSql, one_step(kEventsFailed),
      [](RowReader& row) {
    return std::pair{row.integer(0), row.integer(1)};
      },
      credentials->uin);
  if (!events) return events.failure();
  if (!*events) return fail(std::string(kEventsFailed) + "查询没有返回结果");
  overview.likes = clamped_count((*events)->first);
  overview.comments = clamped_count((*events)->second);

  auto pictures = count_pictures(**db, credentials->uin);
  if (!pictures) return pictures.failure();
  overview.pictures = *pictures;

  // The error_code form of file_size does not throw, so a missing or unreadable file yields 0
  // bytes instead of failing the overview.
  std::error_code error;
  const auto bytes = std::filesystem::file_size(*path, error);
  overview.database_bytes = error ? 0 : static_cast<std::uint64_t>(bytes);
  return overview;
}

nlohmann::ordered_json archive_overview_json(const ArchiveOverview& o) {
  nlohmann::ordered_json object;
  object["dynamics"] = o.dynamics;
  object["pictures"] = o.pictures;
  object["comments"] = o.comments;
  object["likes"] = o.likes;
  object["databaseBytes"] = o.database_bytes;
  return object;
}

}  // namespace tessaloom
