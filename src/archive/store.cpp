#include "archive/store.h"

#include <sqlite3.h>

#include <mutex>

#include "archive/query.h"
#include "archive/schema.h"

namespace tessaloom {
namespace {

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

}  // namespace

ArchiveStore::ArchiveStore(DataFolder data_folder, const Clock& clock)
    : data_folder_(std::move(data_folder)), clock_(clock) {}

Result<std::filesystem::path> ArchiveStore::data_folder() const {
  auto dir = data_folder_();
  if (!dir) return fail("无法获取应用数据目录：" + dir.error());
  return dir;
}

Result<std::filesystem::path> ArchiveStore::database_path() const {
  auto dir = data_folder();
  if (!dir) return dir.failure();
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

Result<ArchiveDatabase> ArchiveStore::open() const {
  // SQLite's memory statistics take one process-wide lock on every allocation, which the
  // connections of parallel readers would otherwise wait on; nothing here reads them. This
  // must come before SQLite starts, so the first open does it.
  static const int statistics_off = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)statistics_off;
  auto path = database_path();
  if (!path) return path.failure();
  ArchiveDatabase db = take_pooled_connection(*path);
  if (!db) {
    // The one place a connection is made: its failures differ by the step that failed.
    try {
      attach_new_connection(db, std::make_unique<ArchiveConnection>(*path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                                                                    kArchiveBusyTimeoutMs));
    } catch (const std::exception& e) {
      return database_failure("无法打开归档数据库：", e);
    }
    try {
      db->exec(kPageSize);
      use_write_ahead_log(*db);
      db->exec(kConnectionSettings);
    } catch (const std::exception& e) {
      return database_failure("初始化归档数据库失败：", e);
    }
  }
  if (auto schema = bring_schema_up(*db, clock_); !schema) return schema.failure();
  count_media(*db);
  return db;
}

}  // namespace tessaloom
