#include "archive/page_store.h"

#include <sqlite3.h>

#include <SQLiteCpp/Statement.h>

#include "archive/database.h"
#include "archive/error_text.h"
#include "archive/ingest.h"
#include "lib/utf8.h"

namespace tessaloom {
namespace {

constexpr const char* kCheckpointInsert =
    "INSERT INTO archive_checkpoints(owner_uin,attach_info,pages,fetched,saved,updated_at) VALUES (?1,?2,1,?3,?4,?5) ";
constexpr const char* kCheckpointRestart =
    "ON CONFLICT(owner_uin) DO UPDATE SET attach_info=excluded.attach_info, "
    "pages=1,fetched=excluded.fetched,saved=excluded.saved,updated_at=excluded.updated_at";
constexpr const char* kCheckpointAdd =
    "ON CONFLICT(owner_uin) DO UPDATE SET attach_info=excluded.attach_info, "
    "pages=archive_checkpoints.pages+1,fetched=archive_checkpoints.fetched+excluded.fetched, "
    "saved=archive_checkpoints.saved+excluded.saved,updated_at=excluded.updated_at";

// A stored checkpoint whose cursor is blank reads as none, so the run starts from the first
// page; its counters must then restart too instead of growing from the abandoned run's.
bool stored_checkpoint_is_blank(ArchiveConnection& db, const std::string& owner) {
  SQLite::Statement& read = db.statement("SELECT attach_info FROM archive_checkpoints WHERE owner_uin=?1");
  read.bind(1, owner);
  if (!read.executeStep()) return false;
  const auto column = read.getColumn(0);
  const bool blank = column.getType() == SQLITE_TEXT && trim_white_space(column.getString()).empty();
  read.tryReset();
  return blank;
}

Status save_checkpoint(ArchiveConnection& db, App& app, const std::string& owner, std::uint64_t item_count,
                       std::uint64_t saved, const std::optional<std::string>& next_cursor, bool restart) {
  const std::int64_t now = unix_now_secs(app.clock);
  if (!next_cursor) {
    try {
      SQLite::Statement remove(db, "DELETE FROM archive_checkpoints WHERE owner_uin=?1");
      remove.bind(1, owner);
      remove.exec();
    } catch (const std::exception& e) {
      return fail("清除归档续传位置失败：" + database_error_text(e));
    }
    return ok_status();
  }
  try {
    restart = restart || stored_checkpoint_is_blank(db, owner);
  } catch (const std::exception& e) {
    return fail("保存归档续传位置失败：" + database_error_text(e));
  }
  try {
    SQLite::Statement& upsert = db.statement(std::string(kCheckpointInsert) + (restart ? kCheckpointRestart : kCheckpointAdd));
    upsert.bind(1, owner);
    upsert.bind(2, *next_cursor);
    upsert.bind(3, static_cast<std::int64_t>(item_count));
    upsert.bind(4, static_cast<std::int64_t>(saved));
    upsert.bind(5, static_cast<std::int64_t>(now));
    upsert.exec();
  } catch (const std::exception& e) {
    return fail((restart ? "重置归档续传位置失败：" : "保存归档续传位置失败：") + database_error_text(e));
  }
  return ok_status();
}

}  // namespace

Result<std::uint64_t> store_feed_page(App& app, const std::string& owner, const nlohmann::json& items,
                                      const std::optional<std::string>& next_cursor,
                                      bool restart_checkpoint) {
  auto db = open_archive_database(app);
  if (!db) return db.failure();
  // The ingest reads an item's stored row before writing it: the write lock is taken up front, as
  // a read transaction that turns into a write fails at once when another writer came between.
  if (auto begun = begin_transaction(**db, "无法开始数据库事务：", /*immediate=*/true); !begun) return begun.failure();
  auto saved = store_feed_items(**db, owner, items, app.clock);
  if (!saved) {
    rollback_if_open(**db);
    return saved.failure();
  }
  const std::uint64_t item_count = items.is_array() ? items.size() : 0;
  if (auto kept = save_checkpoint(**db, app, owner, item_count, *saved, next_cursor, restart_checkpoint); !kept) {
    rollback_if_open(**db);
    return kept.failure();
  }
  if (auto committed = commit_transaction(**db, "提交归档事务失败："); !committed) return committed.failure();
  return *saved;
}

Result<std::uint64_t> store_retried_page(App& app, const std::string& owner, const nlohmann::json& items) {
  auto db = open_archive_database(app);
  if (!db) return db.failure();
  if (auto begun = begin_transaction(**db, "无法开始重试事务：", /*immediate=*/true); !begun) return begun.failure();
  auto saved = store_feed_items(**db, owner, items, app.clock);
  if (!saved) {
    rollback_if_open(**db);
    return saved.failure();
  }
  if (auto committed = commit_transaction(**db, "提交重试事务失败："); !committed) return committed.failure();
  return *saved;
}

Result<std::optional<ArchiveCheckpoint>> load_archive_checkpoint(App& app, const std::string& owner) {
  auto db = open_archive_database(app);
  if (!db) return db.failure();
  try {
    SQLite::Statement read(**db,
                           "SELECT attach_info,pages,fetched,saved,updated_at FROM archive_checkpoints WHERE owner_uin=?1");
    read.bind(1, owner);
    if (!read.executeStep()) return std::optional<ArchiveCheckpoint>();
    for (int column = 1; column <= 4; ++column)
      if (read.getColumn(column).getType() != SQLITE_INTEGER)
        return fail("读取归档续传位置失败：第 " + std::to_string(column) + " 列不是整数");
    if (read.getColumn(0).getType() != SQLITE_TEXT) return fail("读取归档续传位置失败：第 0 列不是文本");
    const std::int64_t pages = read.getColumn(1).getInt64();
    const std::int64_t fetched = read.getColumn(2).getInt64();
    const std::int64_t saved = read.getColumn(3).getInt64();
    if (pages < 0 || pages > UINT32_MAX || fetched < 0 || saved < 0)
      return fail("读取归档续传位置失败：计数超出范围");
    ArchiveCheckpoint checkpoint{read.getColumn(0).getString(), static_cast<std::uint32_t>(pages),
                                 static_cast<std::uint64_t>(fetched), static_cast<std::uint64_t>(saved),
                                 read.getColumn(4).getInt64()};
    if (trim_white_space(checkpoint.attach_info).empty()) return std::optional<ArchiveCheckpoint>();
    return std::optional(std::move(checkpoint));
  } catch (const std::exception& e) {
    return fail("读取归档续传位置失败：" + database_error_text(e));
  }
}

Result<std::optional<std::int64_t>> check_archive_rate_limit(App& app, const std::string& owner) {
  auto db = open_archive_database(app);
  if (!db) return db.failure();
  const std::int64_t now = unix_now_secs(app.clock);
  // The read and the count are one step: a run and the skip retries may check at once, and
  // each of them must see the other's count.
  if (auto begun = begin_transaction(**db, "读取归档请求频率失败：", /*immediate=*/true); !begun)
    return begun.failure();
  auto done = [&](Result<std::optional<std::int64_t>> result) -> Result<std::optional<std::int64_t>> {
    if (!result) {
      rollback_if_open(**db);
      return result;
    }
    if (auto committed = commit_transaction(**db, "记录归档请求频率失败："); !committed) return committed.failure();
    return result;
  };
  auto execute = [&](const char* sql, std::int64_t with_now, const char* prefix) -> Result<std::optional<std::int64_t>> {
    try {
      SQLite::Statement write(**db, sql);
      write.bind(1, owner);
      if (write.getBindParameterCount() >= 2) write.bind(2, static_cast<std::int64_t>(with_now));
      write.exec();
    } catch (const std::exception& e) {
      return fail(prefix + database_error_text(e));
    }
    return std::optional<std::int64_t>();
  };

  std::optional<std::pair<std::int64_t, std::int64_t>> window;
  try {
    SQLite::Statement read(**db, "SELECT window_started_at,requested_pages FROM archive_rate_limits WHERE owner_uin=?1");
    auto row = query_row_two_integers(read, {owner});
    if (!row) return done(fail("读取归档请求频率失败：" + row.error()));
    window = *row;
  } catch (const std::exception& e) {
    return done(fail("读取归档请求频率失败：" + database_error_text(e)));
  }
  if (!window)
    return done(execute("INSERT INTO archive_rate_limits(owner_uin,window_started_at,requested_pages) VALUES (?1,?2,1)",
                        now, "创建归档频率窗口失败："));
  const auto [started, requested] = *window;
  const std::int64_t elapsed = now - started;
  if (elapsed <= kRateLimitWindowSecs - 1 && requested >= kRateLimitPages)
    return done(std::optional<std::int64_t>(started + kRateLimitWindowSecs));
  if (elapsed >= kRateLimitWindowSecs)
    return done(execute("UPDATE archive_rate_limits SET window_started_at=?2,requested_pages=1 WHERE owner_uin=?1", now,
                        "重置归档频率窗口失败："));
  return done(execute("UPDATE archive_rate_limits SET requested_pages=requested_pages+1 WHERE owner_uin=?1", now,
                      "记录归档请求频率失败："));
}

}  // namespace tessaloom
