#include "archive/skip_records.h"

#include <sqlite3.h>

#include <SQLiteCpp/Statement.h>

#include "archive/database.h"
#include "archive/error_text.h"

namespace tessaloom {

Status upsert_skip_record(App& app, const std::string& owner, const SkipRecord& record) {
  auto db = open_archive_database(app);
  if (!db) return db.failure();
  try {
    SQLite::Statement upsert(**db,
                             "INSERT INTO archive_skips "
                             "(owner_uin,cursor,resume_cursor,page_number,cursor_offset,offset_advance,base_time,error,skipped_at) "
                             "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9) "
                             "ON CONFLICT(owner_uin,cursor_offset,base_time) DO UPDATE SET "
                             "cursor=excluded.cursor,resume_cursor=excluded.resume_cursor,page_number=excluded.page_number, "
                             "offset_advance=excluded.offset_advance,error=excluded.error,skipped_at=excluded.skipped_at, "
                             "resolved_at=NULL,recovered_records=0");
    upsert.bind(1, owner);
    upsert.bind(2, record.cursor);
    upsert.bind(3, record.resume_cursor);
    upsert.bind(4, static_cast<std::int64_t>(record.page_number));
    upsert.bind(5, static_cast<std::int64_t>(record.cursor_offset));
    upsert.bind(6, static_cast<std::int64_t>(record.offset_advance));
    upsert.bind(7, static_cast<std::int64_t>(record.base_time));
    upsert.bind(8, compact_error_text(record.error));
    upsert.bind(9, static_cast<std::int64_t>(unix_now_secs(app.clock)));
    upsert.exec();
  } catch (const std::exception& e) {
    return fail("保存异常跳过记录失败：" + database_error_text(e));
  }
  return ok_status();
}

Result<std::optional<std::pair<std::int64_t, std::string>>> find_unresolved_skip(App& app, const std::string& owner,
                                                                                 std::int64_t cursor_offset,
                                                                                 std::int64_t base_time) {
  auto db = open_archive_database(app);
  if (!db) return db.failure();
  try {
    SQLite::Statement read(**db,
                           "SELECT offset_advance,error FROM archive_skips "
                           "WHERE owner_uin=?1 AND cursor_offset=?2 AND base_time=?3 AND resolved_at IS NULL");
    read.bind(1, owner);
    read.bind(2, static_cast<std::int64_t>(cursor_offset));
    read.bind(3, static_cast<std::int64_t>(base_time));
    if (!read.executeStep()) return std::optional<std::pair<std::int64_t, std::string>>();
    if (read.getColumn(0).getType() != SQLITE_INTEGER) return fail("读取已知异常位置失败：第 0 列不是整数");
    return std::optional(std::pair<std::int64_t, std::string>(read.getColumn(0).getInt64(), read.getColumn(1).getString()));
  } catch (const std::exception& e) {
    return fail("读取已知异常位置失败：" + database_error_text(e));
  }
}

Result<std::uint32_t> count_unresolved_skips(App& app, const std::string& owner) {
  auto db = open_archive_database(app);
  if (!db) return db.failure();
  try {
    SQLite::Statement count(**db, "SELECT COUNT(*) FROM archive_skips WHERE owner_uin=?1 AND resolved_at IS NULL");
    count.bind(1, owner);
    count.executeStep();
    const std::int64_t value = count.getColumn(0).getInt64();
    if (value < 0 || value > UINT32_MAX) return fail("读取异常跳过数量失败：数量超出范围");
    return static_cast<std::uint32_t>(value);
  } catch (const std::exception& e) {
    return fail("读取异常跳过数量失败：" + database_error_text(e));
  }
}

}  // namespace tessaloom
