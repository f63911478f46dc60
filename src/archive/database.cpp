#include "archive/database.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <mutex>

#include <SQLiteCpp/Exception.h>

#include "archive/browse/media_urls.h"
#include "archive/ingest.h"
#include "archive/interactor_totals.h"
#include "qzone/response.h"

namespace tessaloom {
namespace {

constexpr int kBusyTimeoutMs = 5000;

// Settings of every connection, the page size first, then the write-ahead log (see
// use_write_ahead_log), then the rest. The page size takes effect on a new file only: four
// times the usual, as stored items are texts of a few kilobytes each.
constexpr const char* kPageSize = "PRAGMA page_size=16384";
constexpr const char* kConnectionSettings = R"SQL(
PRAGMA foreign_keys=ON;
PRAGMA synchronous=NORMAL;
)SQL";

// Puts the file into write-ahead-log mode unless it is already. Only a new file (or one written
// in rollback-journal mode) changes, and its first connections all come at once. The change reads
// the file's header and then writes it, and SQLite does not wait for a write lock that another
// connection takes in between: it fails at once with "database is locked". So the connections of
// this program change it one at a time, and those that follow find it done and change nothing.
void use_write_ahead_log(ArchiveConnection& db) {
  static std::mutex changing;
  if (db.execAndGet("PRAGMA journal_mode").getString() == "wal") return;
  std::lock_guard lock(changing);
  db.exec("PRAGMA journal_mode=WAL");
}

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

// Whether the query can run: its tables and columns exist. The probe is kept with the
// connection; SQLite prepares it again when the schema has changed since.
bool column_probe_works(ArchiveConnection& db, const char* query) {
  try {
    (void)db.statement(query).executeStep();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Every (owner_uin, raw_json) row of archive_feeds; unreadable rows are passed over and a
// failure while stepping ends the list.
Result<std::vector<std::pair<std::string, std::string>>> collect_archived_items(
    SQLite::Database& db, const std::string& prepare_prefix, const std::string& query_prefix) {
  std::optional<SQLite::Statement> query;
  try {
    query.emplace(db, "SELECT owner_uin,raw_json FROM archive_feeds");
  } catch (const std::exception& e) {
    return fail(prepare_prefix + database_error_text(e));
  }
  if (query->getBindParameterCount() != 0)
    return fail(query_prefix + "查询需要参数，但没有提供");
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
Status store_collected_dynamics(ArchiveConnection& db, App& app,
                                const std::vector<std::pair<std::string, std::string>>& rows) {
  for (const auto& [owner, raw] : rows) {
    // Read as any outside JSON: a text nested too deep to be written out again is passed over.
    const auto item = parse_json_document(raw);
    if (!item) continue;
    if (auto stored = store_original_dynamic(db, owner, *item, app.clock); !stored) return stored;
  }
  return ok_status();
}

Result<std::int64_t> count_query(ArchiveConnection& db, const char* sql, const std::string& prefix) {
  try {
    SQLite::Statement& count = db.statement(sql);
    if (!count.executeStep()) return fail(prefix + "查询没有返回结果");
    const auto value = static_cast<std::int64_t>(count.getColumn(0).getInt64());
    count.tryReset();
    return value;
  } catch (const std::exception& e) {
    return fail(prefix + database_error_text(e));
  }
}

// Counts the media of every dynamic that has a stored block without its count (rows of an older
// version, or a block written without its count). Best effort: while the file is busy with a
// writer, or when counting fails, the counts stay missing and the timeline reads those rows'
// blocks instead.
void count_media(ArchiveConnection& db) {
  auto uncounted = count_query(db, (std::string("SELECT EXISTS(SELECT 1 FROM archive_dynamics WHERE ") + kUncounted + ")").c_str(), "");
  if (!uncounted || *uncounted == 0) return;
  // Never waits for a writer: the caller may be a read that must not stall.
  struct KeepBusyTimeout {
    ArchiveConnection& db;
    ~KeepBusyTimeout() { db.setBusyTimeout(kBusyTimeoutMs); }
  } restore{db};
  try {
    db.setBusyTimeout(0);
    db.exec("BEGIN IMMEDIATE");
    SQLite::Statement rows(db, std::string("SELECT id,pictures_json,video_json FROM archive_dynamics WHERE ") + kUncounted);
    SQLite::Statement update(db, "UPDATE archive_dynamics SET media_photos=?2,media_video=?3 WHERE id=?1");
    while (rows.executeStep()) {
      update.reset();
      update.bind(1, static_cast<std::int64_t>(rows.getColumn(0).getInt64()));
      for (int column : {1, 2}) {
        // A block stored with another type than text holds no address.
        const auto block = rows.getColumn(column);
        const std::optional<std::string> text =
            block.getType() == SQLITE_TEXT ? std::optional<std::string>(block.getString()) : std::nullopt;
        update.bind(column + 1, static_cast<std::int64_t>(column == 1 ? picture_urls(text).size() : (video_urls(text).empty() ? 0 : 1)));
      }
      update.exec();
    }
    db.exec("COMMIT");
  } catch (const std::exception&) {
    rollback_if_open(db);
  }
}

Status migrate(ArchiveConnection& db, App& app) {
  if (!column_probe_works(db, "SELECT pages,fetched,saved FROM archive_checkpoints LIMIT 0")) {
    try {
      db.exec("ALTER TABLE archive_checkpoints ADD COLUMN pages INTEGER NOT NULL DEFAULT 0;"
              "ALTER TABLE archive_checkpoints ADD COLUMN fetched INTEGER NOT NULL DEFAULT 0;"
              "ALTER TABLE archive_checkpoints ADD COLUMN saved INTEGER NOT NULL DEFAULT 0;");
    } catch (const std::exception& e) {
      return fail("升级归档续传统计失败：" + database_error_text(e));
    }
  }
  if (!column_probe_works(db, "SELECT category FROM archive_dynamics LIMIT 0")) {
    try {
      db.exec("ALTER TABLE archive_dynamics ADD COLUMN category TEXT NOT NULL DEFAULT ''");
    } catch (const std::exception& e) {
      return fail("升级归档分类失败：" + database_error_text(e));
    }
  }

  if (!column_probe_works(db, "SELECT media_photos,media_video FROM archive_dynamics LIMIT 0")) {
    try {
      db.exec("ALTER TABLE archive_dynamics ADD COLUMN media_photos INTEGER;"
              "ALTER TABLE archive_dynamics ADD COLUMN media_video INTEGER;");
    } catch (const std::exception& e) {
      return fail("升级归档媒体计数失败：" + database_error_text(e));
    }
  }

  // The category's dynamics in page order and the media timeline's index; created here, as a
  // file of an older version gets their columns only above.
  try {
    db.statement(kCategoryIndex).exec();
    db.statement(kMediaIndex).exec();
    db.statement(kPictureTotalIndex).exec();
    db.statement(std::string("CREATE INDEX IF NOT EXISTS idx_archive_dynamics_uncounted ON archive_dynamics(id) WHERE ") +
                 kUncounted)
        .exec();
  } catch (const std::exception& e) {
    return fail("创建归档浏览索引失败：" + database_error_text(e));
  }
  count_media(db);
  if (auto totals = ensure_interactor_totals(db); !totals) return totals;

  // Back-fill the dynamics of a file written before they had a table of their own.
  // Whether any row exists decides; EXISTS stops at the first row instead of counting them all.
  auto dynamics = count_query(db, "SELECT EXISTS(SELECT 1 FROM archive_dynamics)", "检查原动态迁移状态失败：");
  if (!dynamics) return dynamics.failure();
  if (*dynamics == 0) {
    auto rows = collect_archived_items(db, "读取旧归档失败：", "查询旧归档失败：");
    if (!rows) return rows.failure();
    if (!rows->empty()) {
      if (auto begun = begin_transaction(db, "开始旧归档迁移失败："); !begun) return begun;
      if (auto stored = store_collected_dynamics(db, app, *rows); !stored) {
        rollback_if_open(db);
        return stored;
      }
      if (auto committed = commit_transaction(db, "提交旧归档迁移失败："); !committed) return committed;
    }
  }

  // Give every dynamic its category. Every open asks, so the question is answered from a
  // partial index that holds only the rows still without one (none on an up-to-date file).
  try {
    db.statement("CREATE INDEX IF NOT EXISTS idx_archive_dynamics_uncategorized ON archive_dynamics(id) WHERE category=''").exec();
  } catch (const std::exception& e) {
    return fail("检查归档分类迁移状态失败：" + database_error_text(e));
  }
  auto uncategorized = count_query(db, "SELECT EXISTS(SELECT 1 FROM archive_dynamics WHERE category='')",
                                   "检查归档分类迁移状态失败：");
  if (!uncategorized) return uncategorized.failure();
  if (*uncategorized == 0) return ok_status();
  auto rows = collect_archived_items(db, "读取待分类归档失败：", "查询待分类归档失败：");
  if (!rows) return rows.failure();
  if (auto begun = begin_transaction(db, "开始归档分类迁移失败："); !begun) return begun;
  if (auto stored = store_collected_dynamics(db, app, *rows); !stored) {
    rollback_if_open(db);
    return stored;
  }
  try {
    db.exec("UPDATE archive_dynamics SET category=CASE WHEN author_uin=owner_uin THEN 'self' ELSE 'other' END WHERE category=''");
  } catch (const std::exception& e) {
    rollback_if_open(db);
    return fail("补全归档分类失败：" + database_error_text(e));
  }
  return commit_transaction(db, "提交归档分类迁移失败：");
}

}  // namespace

std::string database_error_text(const std::exception& error) { return error.what(); }

Result<std::filesystem::path> archive_database_path(App& app) {
  auto dir = app.shell.app_data_dir();
  if (!dir) return fail("无法获取应用数据目录：" + dir.error());
  std::error_code error;
  const bool existed = std::filesystem::is_directory(*dir, error);
  if (!existed) {
    std::filesystem::create_directories(*dir, error);
    if (error) return fail("无法创建应用数据目录：" + error.message());
    // The archive holds private data: only its owner may enter the folder.
    std::filesystem::permissions(*dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                 error);
  }
  return *dir / kArchiveDatabaseFile;
}

Result<ArchiveDatabase> open_archive_database(App& app) {
  // SQLite's memory statistics take one process-wide lock on every allocation, which the
  // connections of parallel readers would otherwise wait on; nothing here reads them. This
  // must come before SQLite starts, so the first open does it.
  static const int statistics_off = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)statistics_off;
  auto path = archive_database_path(app);
  if (!path) return path.failure();
  ArchiveDatabase db = take_pooled_connection(*path);
  const bool fresh = !db;
  if (fresh) {
    try {
      attach_new_connection(
          db, std::make_unique<ArchiveConnection>(*path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, kBusyTimeoutMs));
    } catch (const std::exception& e) {
      return fail("无法打开归档数据库：" + database_error_text(e));
    }
  }
  try {
    if (fresh) {
      db->exec(kPageSize);
      use_write_ahead_log(*db);
      db->exec(kConnectionSettings);
    }
    // The tables and indexes are created with IF NOT EXISTS; on a file that has all ten
    // already, the batch would change nothing, so it is not parsed again on every open.
    const auto present = count_query(*db,
                                     "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('archive_feeds','archive_dynamics',"
                                     "'archive_checkpoints','archive_rate_limits','archive_skips','idx_archive_feeds_owner_time',"
                                     "'idx_archive_feeds_dynamic_type','idx_archive_feeds_dynamic_events',"
                                     "'idx_archive_feeds_owner_actor','idx_archive_dynamics_owner_time')",
                                     "");
    if (!present || *present != 10) db->exec(kSchema);
  } catch (const std::exception& e) {
    return fail("初始化归档数据库失败：" + database_error_text(e));
  }
  if (auto migrated = migrate(*db, app); !migrated) return migrated.failure();
  return db;
}

Status begin_transaction(SQLite::Database& db, const std::string& prefix, bool immediate) {
  try {
    db.exec(immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  } catch (const std::exception& e) {
    return fail(prefix + database_error_text(e));
  }
  return ok_status();
}

Status commit_transaction(SQLite::Database& db, const std::string& prefix) {
  try {
    db.exec("COMMIT");
  } catch (const std::exception& e) {
    rollback_if_open(db);
    return fail(prefix + database_error_text(e));
  }
  return ok_status();
}

void rollback_if_open(SQLite::Database& db) {
  if (sqlite3_get_autocommit(db.getHandle()) == 0) (void)db.tryExec("ROLLBACK");
}

Result<std::optional<std::pair<std::int64_t, std::int64_t>>> query_row_two_integers(
    SQLite::Statement& statement, const std::vector<IntegerParam>& params) {
  ResetOnExit reset{statement};
  try {
    if (static_cast<int>(params.size()) != statement.getBindParameterCount())
      return fail("参数数量不匹配：需要 " + std::to_string(statement.getBindParameterCount()) + " 个，提供了 " +
                  std::to_string(params.size()) + " 个");
    statement.reset();
    statement.clearBindings();
    for (std::size_t i = 0; i < params.size(); ++i) {
      const int index = static_cast<int>(i) + 1;
      if (const auto* number = std::get_if<std::int64_t>(&params[i])) statement.bind(index, static_cast<std::int64_t>(*number));
      else statement.bind(index, std::get<std::string>(params[i]));
    }
    if (!statement.executeStep()) return std::optional<std::pair<std::int64_t, std::int64_t>>();
    for (int column : {0, 1})
      if (statement.getColumn(column).getType() != SQLITE_INTEGER)
        return fail("第 " + std::to_string(column) + " 列不是整数");
    return std::optional(std::pair<std::int64_t, std::int64_t>(statement.getColumn(0).getInt64(),
                                                               statement.getColumn(1).getInt64()));
  } catch (const std::exception& e) {
    return fail(database_error_text(e));
  }
}

}  // namespace tessaloom
