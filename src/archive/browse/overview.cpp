#include "archive/browse/overview.h"

#include <filesystem>
#include <vector>
#include <optional>
#include <system_error>

#include "archive/browse/media_urls.h"
#include "archive/browse/row_columns.h"
#include "archive/database.h"
#include "qlogin/login_state.h"

namespace tessaloom {
namespace {

constexpr const char* kDynamicsSql = "SELECT COUNT(*) FROM archive_dynamics WHERE owner_uin=?1";
constexpr const char* kEventsSql =
    "SELECT COALESCE(SUM(CASE WHEN event_type=217 THEN 1 ELSE 0 END),0),\n"
    "                COALESCE(SUM(CASE WHEN event_type IN (2,311) THEN 1 ELSE 0 END),0)\n"
    "         FROM archive_feeds WHERE owner_uin=?1";
// Rows store the number of their pictures with an address beside the picture block; rows written
// before that store none, and are counted from the block (and then store it).
constexpr const char* kStoredPictureCountSql =
    "SELECT COALESCE(SUM(picture_url_count),0) FROM archive_dynamics WHERE owner_uin=?1";
constexpr const char* kUncountedPicturesSql =
    "SELECT id,pictures_json FROM archive_dynamics "
    "WHERE owner_uin=?1 AND picture_url_count IS NULL AND pictures_json IS NOT NULL";
constexpr const char* kStorePictureCountSql =
    "UPDATE archive_dynamics SET picture_url_count=?2 WHERE id=?1 AND picture_url_count IS NULL";

std::uint64_t clamped_count(std::int64_t value) { return value < 0 ? 0 : static_cast<std::uint64_t>(value); }

struct CountedRow {
  std::int64_t id;
  std::uint64_t pictures;
};

// Stores the numbers counted from the blocks, so later totals read them from the index. Only
// rows still without a number are written (an ingest meanwhile stores its own); when the file is
// busy the numbers are simply counted again next time.
void store_picture_counts(ArchiveConnection& db, const std::vector<CountedRow>& rows) {
  if (rows.empty()) return;
  db.setBusyTimeout(0);
  try {
    db.exec("BEGIN IMMEDIATE");
    for (const auto& row : rows) {
      auto& store = db.statement(kStorePictureCountSql);
      store.bind(1, row.id);
      store.bind(2, static_cast<std::int64_t>(row.pictures));
      store.exec();
    }
    db.exec("COMMIT");
  } catch (const std::exception&) {
    rollback_if_open(db);
  }
  db.setBusyTimeout(kArchiveBusyTimeoutMs);
}

// Picture addresses over every stored picture block of the owner. An unreadable row adds
// nothing, and a failure while stepping ends the count with what was reached.
Result<std::uint64_t> count_pictures(ArchiveConnection& db, const std::string& uin) {
  SQLite::Statement* stored = nullptr;
  SQLite::Statement* uncounted = nullptr;
  try {
    stored = &db.statement(kStoredPictureCountSql);
    uncounted = &db.statement(kUncountedPicturesSql);
  } catch (const std::exception& e) {
    return fail("读取图片统计失败：" + database_error_text(e));
  }
  struct ResetOnExit {
    SQLite::Statement& a;
    SQLite::Statement& b;
    ~ResetOnExit() {
      a.tryReset();
      b.tryReset();
    }
  } reset{*stored, *uncounted};
  std::uint64_t total = 0;
  bool has_row = false;
  try {
    stored->bind(1, uin);
    if (stored->executeStep()) total = clamped_count(stored->getColumn(0).getInt64());
    stored->tryReset();
    uncounted->bind(1, uin);
    has_row = uncounted->executeStep();
  } catch (const std::exception& e) {
    return fail("查询图片统计失败：" + database_error_text(e));
  }
  std::vector<CountedRow> counted;
  try {
    for (; has_row; has_row = uncounted->executeStep()) {
      auto text = optional_text_column(*uncounted, 1);
      if (!text || !*text) continue;
      const CountedRow row{uncounted->getColumn(0).getInt64(), picture_urls(*text).size()};
      total += row.pictures;
      counted.push_back(row);
    }
  } catch (const std::exception&) {
    // The count ends with the total reached so far.
  }
  uncounted->tryReset();
  store_picture_counts(db, counted);
  return total;
}

}  // namespace

Result<ArchiveOverview> get_archive_overview(App& app) {
  auto credentials = qzone_credentials(app.login);
  if (!credentials) return credentials.failure();
  auto path = archive_database_path(app);
  if (!path) return path.failure();
  auto db = open_archive_database(app);
  if (!db) return db.failure();
  ArchiveOverview overview;

  try {
    auto& dynamics = (*db)->statement(kDynamicsSql);
    dynamics.bind(1, credentials->uin);
    if (!dynamics.executeStep()) return fail("统计原动态失败：查询没有返回结果");
    overview.dynamics = clamped_count(dynamics.getColumn(0).getInt64());
    dynamics.tryReset();
  } catch (const std::exception& e) {
    return fail("统计原动态失败：" + database_error_text(e));
  }

  try {
    auto& events = (*db)->statement(kEventsSql);
    events.bind(1, credentials->uin);
    if (!events.executeStep()) return fail("统计互动记录失败：查询没有返回结果");
    overview.likes = clamped_count(events.getColumn(0).getInt64());
    overview.comments = clamped_count(events.getColumn(1).getInt64());
    events.tryReset();
  } catch (const std::exception& e) {
    return fail("统计互动记录失败：" + database_error_text(e));
  }

  auto pictures = count_pictures(**db, credentials->uin);
  if (!pictures) return pictures.failure();
  overview.pictures = *pictures;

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

CommandResult get_archive_overview_command(App& app, const nlohmann::json&) {
  auto overview = get_archive_overview(app);
  if (!overview) return overview.failure();
  return json_answer(archive_overview_json(*overview));
}

}  // namespace tessaloom
