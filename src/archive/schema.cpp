#include "archive/schema.h"

#include <sqlite3.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/browse/media_urls.h"
#include "archive/ingest.h"
#include "archive/interactor_totals.h"
#include "archive/query.h"
#include "archive/transaction.h"
#include "qzone/response.h"

namespace tessaloom {
namespace {

constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS archive_feeds (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  owner_uin TEXT NOT NULL,
  feed_key TEXT NOT NULL,
  cell_id TEXT,
  event_type INTEGER NOT NULL DEFAULT 0,
  event_time INTEGER NOT NULL DEFAULT 0,
  title TEXT,
  content TEXT,
  event_summary TEXT,
  actor_uin TEXT,
  actor_name TEXT,
  original_author_uin TEXT,
  original_author_name TEXT,
  picture_count INTEGER NOT NULL DEFAULT 0,
  pictures_json TEXT,
  video_json TEXT,
  comments_json TEXT,
  raw_json TEXT NOT NULL,
  archived_at INTEGER NOT NULL,
  UNIQUE(owner_uin, feed_key)
);
CREATE INDEX IF NOT EXISTS idx_archive_feeds_owner_time ON archive_feeds(owner_uin, event_time DESC);
CREATE INDEX IF NOT EXISTS idx_archive_feeds_dynamic_type ON archive_feeds(owner_uin, cell_id, event_type);
-- A dynamic's likes and comments in time order; the likes read their people from it alone.
CREATE INDEX IF NOT EXISTS idx_archive_feeds_dynamic_events ON archive_feeds(owner_uin, cell_id, event_type, event_time, actor_uin, actor_name);
-- Everything the interactor figures read of an event, in actor order: they are summed from the
-- index alone, group by group, without touching the stored items.
CREATE INDEX IF NOT EXISTS idx_archive_feeds_owner_actor ON archive_feeds(owner_uin, actor_uin, event_type, event_time, actor_name);
CREATE TABLE IF NOT EXISTS archive_dynamics (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  owner_uin TEXT NOT NULL,
  cell_id TEXT NOT NULL,
  published_at INTEGER NOT NULL DEFAULT 0,
  content TEXT,
  author_uin TEXT,
  author_name TEXT,
  category TEXT NOT NULL DEFAULT '',
  pictures_json TEXT,
  video_json TEXT,
  raw_original_json TEXT NOT NULL,
  archived_at INTEGER NOT NULL,
  media_photos INTEGER,
  media_video INTEGER,
  UNIQUE(owner_uin, cell_id)
);
CREATE INDEX IF NOT EXISTS idx_archive_dynamics_owner_time ON archive_dynamics(owner_uin, published_at DESC);
CREATE TABLE IF NOT EXISTS archive_checkpoints (
  owner_uin TEXT PRIMARY KEY,
  attach_info TEXT NOT NULL,
  pages INTEGER NOT NULL DEFAULT 0,
  fetched INTEGER NOT NULL DEFAULT 0,
  saved INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS archive_rate_limits (
  owner_uin TEXT PRIMARY KEY,
  window_started_at INTEGER NOT NULL,
  requested_pages INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS archive_skips (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  owner_uin TEXT NOT NULL,
  cursor TEXT NOT NULL,
  resume_cursor TEXT NOT NULL,
  page_number INTEGER NOT NULL,
  cursor_offset INTEGER NOT NULL,
  offset_advance INTEGER NOT NULL,
  base_time INTEGER NOT NULL,
  error TEXT NOT NULL,
  skipped_at INTEGER NOT NULL,
  retry_count INTEGER NOT NULL DEFAULT 0,
  last_retry_at INTEGER,
  resolved_at INTEGER,
  recovered_records INTEGER NOT NULL DEFAULT 0,
  UNIQUE(owner_uin, cursor_offset, base_time)
);
)SQL";

constexpr const char* kCategoryIndex =
    "CREATE INDEX IF NOT EXISTS idx_archive_dynamics_owner_category_time "
    "ON archive_dynamics(owner_uin, category, published_at, id)";

// The media timeline counts its items from this index alone, without reading the stored blocks:
// media_photos is the number of pictures of pictures_json that yield an address, media_video 1
// when video_json yields a video address (0 without the block), NULL while not counted. Whoever
// writes a block writes its count too (the ingest does), or NULL to have the next open count it.
constexpr const char* kMediaIndex =
    "CREATE INDEX IF NOT EXISTS idx_archive_dynamics_media "
    "ON archive_dynamics(owner_uin, published_at, id, media_photos, media_video) "
    "WHERE category IN ('self','other') AND (pictures_json IS NOT NULL OR video_json IS NOT NULL)";
// The overview's picture total of an owner, over every category, from the index alone.
constexpr const char* kPictureTotalIndex =
    "CREATE INDEX IF NOT EXISTS idx_archive_dynamics_owner_photos ON archive_dynamics(owner_uin, media_photos)";
constexpr const char* kUncounted =
    "(pictures_json IS NOT NULL OR video_json IS NOT NULL) AND (media_photos IS NULL OR media_video IS NULL)";

constexpr const char* kUncategorizedIndex =
    "CREATE INDEX IF NOT EXISTS idx_archive_dynamics_uncategorized ON archive_dynamics(id) WHERE category=''";

// Every table and index of the newest schema: a file lacking one of them goes through every
// change again.
constexpr const char* kSchemaObjects =
    "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('archive_feeds','archive_dynamics',"
    "'archive_checkpoints','archive_rate_limits','archive_skips','archive_interactor_totals',"
    "'idx_archive_feeds_owner_time','idx_archive_feeds_dynamic_type','idx_archive_feeds_dynamic_events',"
    "'idx_archive_feeds_owner_actor','idx_archive_dynamics_owner_time','idx_archive_dynamics_owner_category_time',"
    "'idx_archive_dynamics_media','idx_archive_dynamics_owner_photos','idx_archive_dynamics_uncounted',"
    "'idx_archive_dynamics_uncategorized')";
constexpr std::int64_t kSchemaObjectCount = 16;

// Whether the query can run: its tables and columns exist.
bool column_probe_works(ArchiveConnection& db, const char* query) {
  try {
    SQLite::Statement probe(db, query);
    (void)probe.executeStep();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

Result<std::int64_t> count_query(ArchiveConnection& db, const char* sql, const std::string& prefix) {
  auto count = query_one<std::int64_t>(db, sql, one_step(prefix), [](RowReader& row) {
    return static_cast<std::int64_t>(row.row().getColumn(0).getInt64());
  });
  if (!count) return count.failure();
  if (!*count) return fail(prefix + "查询没有返回结果");
  return **count;
}

// Every (owner_uin, raw_json) row of archive_feeds; unreadable rows are passed over and a
// failure while stepping ends the list.
Result<std::vector<std::pair<std::string, std::string>>> collect_archived_items(SQLite::Database& db,
                                                                                const std::string& prepare_prefix,
                                                                                const std::string& query_prefix) {
  std::optional<SQLite::Statement> query;
  try {
    query.emplace(db, "SELECT owner_uin,raw_json FROM archive_feeds");
  } catch (const std::exception& e) {
    return database_failure(prepare_prefix, e);
  }
  if (query->getBindParameterCount() != 0) return fail(query_prefix + "查询需要参数，但没有提供");
  std::vector<std::pair<std::string, std::string>> rows;
  try {
    while (query->executeStep()) {
      const auto owner = query->getColumn(0);
      const auto raw = query->getColumn(1);
      if (owner.getType() != SQLITE_TEXT || raw.getType() != SQLITE_TEXT) continue;
      rows.emplace_back(owner.getString(), raw.getString());
    }
  } catch (const std::exception&) {
    // A failure while stepping ends the list with the rows read so far.
  }
  query->tryReset();
  return rows;
}

// Upserts the dynamic of every collected item that parses as JSON.
Status store_collected_dynamics(ArchiveConnection& db, const Clock& clock,
                                const std::vector<std::pair<std::string, std::string>>& rows) {
  for (const auto& [owner, raw] : rows) {
    // Read as any outside JSON: a text nested too deep to be written out again is passed over.
    const auto item = parse_json_document(raw);
    if (!item) continue;
    if (auto stored = store_original_dynamic(db, owner, *item, clock); !stored) return stored;
  }
  return ok_status();
}

// Runs the statements as one batch; the failure text is `prefix` + the database's message.
Status run_batch(ArchiveConnection& db, const std::string& sql, const std::string& prefix) {
  try {
    db.exec(sql);
  } catch (const std::exception& e) {
    return database_failure(prefix, e);
  }
  return ok_status();
}

Status add_columns_unless(ArchiveConnection& db, const char* probe, const char* sql, const char* prefix) {
  if (column_probe_works(db, probe)) return ok_status();
  return run_batch(db, sql, prefix);
}

Status create_tables(ArchiveConnection& db, const Clock&) { return run_batch(db, kSchema, "初始化归档数据库失败："); }

Status add_checkpoint_counters(ArchiveConnection& db, const Clock&) {
  return add_columns_unless(db, "SELECT pages,fetched,saved FROM archive_checkpoints LIMIT 0",
                            "ALTER TABLE archive_checkpoints ADD COLUMN pages INTEGER NOT NULL DEFAULT 0;"
                            "ALTER TABLE archive_checkpoints ADD COLUMN fetched INTEGER NOT NULL DEFAULT 0;"
                            "ALTER TABLE archive_checkpoints ADD COLUMN saved INTEGER NOT NULL DEFAULT 0;",
                            "升级归档续传统计失败：");
}

Status add_category(ArchiveConnection& db, const Clock&) {
  return add_columns_unless(db, "SELECT category FROM archive_dynamics LIMIT 0",
                            "ALTER TABLE archive_dynamics ADD COLUMN category TEXT NOT NULL DEFAULT ''",
                            "升级归档分类失败：");
}

Status add_media_counts(ArchiveConnection& db, const Clock&) {
  return add_columns_unless(db, "SELECT media_photos,media_video FROM archive_dynamics LIMIT 0",
                            "ALTER TABLE archive_dynamics ADD COLUMN media_photos INTEGER;"
                            "ALTER TABLE archive_dynamics ADD COLUMN media_video INTEGER;",
                            "升级归档媒体计数失败：");
}

// The category's dynamics in page order and the media timeline's indexes, on the columns the
// changes above added.
Status create_browsing_indexes(ArchiveConnection& db, const Clock&) {
  return run_batch(db,
                   std::string(kCategoryIndex) + ";" + kMediaIndex + ";" + kPictureTotalIndex +
                       ";CREATE INDEX IF NOT EXISTS idx_archive_dynamics_uncounted ON archive_dynamics(id) WHERE " +
                       kUncounted,
                   "创建归档浏览索引失败：");
}

Status create_interactor_totals(ArchiveConnection& db, const Clock&) { return ensure_interactor_totals(db); }

// The dynamics of a file written before they had a table of their own, from its events.
// Whether any row exists decides; EXISTS stops at the first row instead of counting them all.
Status back_fill_dynamics(ArchiveConnection& db, const Clock& clock) {
  auto dynamics = count_query(db, "SELECT EXISTS(SELECT 1 FROM archive_dynamics)", "检查原动态迁移状态失败：");
  if (!dynamics) return dynamics.failure();
  if (*dynamics != 0) return ok_status();
  auto rows = collect_archived_items(db, "读取旧归档失败：", "查询旧归档失败：");
  if (!rows) return rows.failure();
  return store_collected_dynamics(db, clock, *rows);
}

// Every dynamic's category; the dynamics still without one are found through a partial index
// that holds only them.
Status derive_categories(ArchiveConnection& db, const Clock& clock) {
  if (auto indexed = run_batch(db, kUncategorizedIndex, "检查归档分类迁移状态失败："); !indexed) return indexed;
  auto uncategorized =
      count_query(db, "SELECT EXISTS(SELECT 1 FROM archive_dynamics WHERE category='')", "检查归档分类迁移状态失败：");
  if (!uncategorized) return uncategorized.failure();
  if (*uncategorized == 0) return ok_status();
  auto rows = collect_archived_items(db, "读取待分类归档失败：", "查询待分类归档失败：");
  if (!rows) return rows.failure();
  if (auto stored = store_collected_dynamics(db, clock, *rows); !stored) return stored;
  return run_batch(db,
                   "UPDATE archive_dynamics SET category=CASE WHEN author_uin=owner_uin THEN 'self' ELSE 'other' END "
                   "WHERE category=''",
                   "补全归档分类失败：");
}

using Change = Status (*)(ArchiveConnection&, const Clock&);
// Change n brings a file of version n-1 to version n.
constexpr Change kChanges[] = {create_tables,      add_checkpoint_counters, add_category,
                               add_media_counts,   create_browsing_indexes, create_interactor_totals,
                               back_fill_dynamics, derive_categories};
static_assert(std::size(kChanges) == kArchiveSchemaVersion);

constexpr const char* kSchemaPrefix = "初始化归档数据库失败：";

// The version the file's changes must start after: its recorded version, or 0 when a table or
// index of the newest schema is missing.
Result<int> changes_start_after(ArchiveConnection& db) {
  auto version = count_query(db, "PRAGMA user_version", kSchemaPrefix);
  if (!version) return version.failure();
  if (*version < kArchiveSchemaVersion) return static_cast<int>(*version < 0 ? 0 : *version);
  auto present = count_query(db, kSchemaObjects, kSchemaPrefix);
  if (!present) return present.failure();
  return *present == kSchemaObjectCount ? static_cast<int>(*version) : 0;
}

}  // namespace

Result<int> bring_schema_up(ArchiveConnection& db, const Clock& clock) {
  auto start = changes_start_after(db);
  if (!start) return start.failure();
  if (*start >= kArchiveSchemaVersion) return 0;
  auto transaction = Transaction::begin(db, kSchemaPrefix, TransactionMode::Immediate);
  if (!transaction) return transaction.failure();
  // Another connection may have brought the file up while this one waited for the write lock.
  start = changes_start_after(db);
  if (!start) return start.failure();
  int ran = 0;
  for (int version = *start + 1; version <= kArchiveSchemaVersion; ++version, ++ran)
    if (auto changed = kChanges[version - 1](db, clock); !changed) return changed.failure();
  if (auto recorded = run_batch(db, "PRAGMA user_version=" + std::to_string(kArchiveSchemaVersion), kSchemaPrefix);
      !recorded)
    return recorded.failure();
  if (auto committed = transaction->commit(kSchemaPrefix); !committed) return committed.failure();
  return ran;
}

void count_media(ArchiveConnection& db) {
  auto uncounted = count_query(
      db, (std::string("SELECT EXISTS(SELECT 1 FROM archive_dynamics WHERE ") + kUncounted + ")").c_str(), "");
  if (!uncounted || *uncounted == 0) return;
  // Never waits for a writer: the caller may be a read that must not stall.
  struct KeepBusyTimeout {
    ArchiveConnection& db;
    ~KeepBusyTimeout() { db.setBusyTimeout(kArchiveBusyTimeoutMs); }
  } restore{db};
  try {
    db.setBusyTimeout(0);
    db.exec("BEGIN IMMEDIATE");
    SQLite::Statement rows(db,
                           std::string("SELECT id,pictures_json,video_json FROM archive_dynamics WHERE ") + kUncounted);
    SQLite::Statement update(db, "UPDATE archive_dynamics SET media_photos=?2,media_video=?3 WHERE id=?1");
    while (rows.executeStep()) {
      update.reset();
      update.bind(1, static_cast<std::int64_t>(rows.getColumn(0).getInt64()));
      for (int column : {1, 2}) {
        // A block stored with another type than text holds no address.
        const auto block = rows.getColumn(column);
        const std::optional<std::string> text =
            block.getType() == SQLITE_TEXT ? std::optional<std::string>(block.getString()) : std::nullopt;
        update.bind(column + 1, static_cast<std::int64_t>(column == 1 ? picture_urls(text).size()
                                                                      : (video_urls(text).empty() ? 0 : 1)));
      }
      update.exec();
    }
    db.exec("COMMIT");
  } catch (const std::exception&) {
    rollback_if_open(db);
  }
}

}  // namespace tessaloom
