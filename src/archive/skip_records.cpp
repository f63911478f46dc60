/*
 * Keeps one archive_skips row per owner and feed position (cursor offset and base time), using a
 * fresh connection from ArchiveStore::open on every call. upsert_skip_record writes a row or
 * overwrites the one at the same position and marks it unresolved again; find_unresolved_skip and
 * count_unresolved_skips read only rows whose resolved_at is empty.
 */
#include "archive/skip_records.h"

#include <sqlite3.h>

#include "archive/error_text.h"
#include "archive/query.h"

namespace tessaloom {
namespace {

// On a second failure at the same position the conflict clause replaces the cursors, page number,
// advance, error and time, and clears resolved_at and recovered_records so the row counts as
// unresolved again.
constexpr const char* kUpsertSkip =
    "INSERT INTO archive_skips "
    "(owner_uin,cursor,resume_cursor,page_number,cursor_offset,offset_advance,base_time,error,skipped_at) "
    "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9) "
    "ON CONFLICT(owner_uin,cursor_offset,base_time) DO UPDATE SET "
    "cursor=excluded.cursor,resume_cursor=excluded.resume_cursor,page_number=excluded.page_number, "
    "offset_advance=excluded.offset_advance,error=excluded.error,skipped_at=excluded.skipped_at, "
    "resolved_at=NULL,recovered_records=0";
// A resolved row at the same position is ignored, so that position reads as not known.
constexpr const char* kFindUnresolved =
    "SELECT offset_advance,error FROM archive_skips "
    "WHERE owner_uin=?1 AND cursor_offset=?2 AND base_time=?3 AND resolved_at IS NULL";
constexpr const char* kCountUnresolved =
    "SELECT COUNT(*) FROM archive_skips WHERE owner_uin=?1 AND resolved_at IS NULL";
constexpr const char* kFindFailed = "读取已知异常位置失败：";
constexpr const char* kCountFailed = "读取异常跳过数量失败：";

}  // namespace

Status upsert_skip_record(const ArchiveStore& store, const Clock& clock, const std::string& owner,
                          const SkipRecord& record) {
  auto db = store.open();
  if (!db) return db.failure();
  // Parameters follow the column order, with offset_advance before base_time; the error is
  // compacted and skipped_at is the clock's unix seconds.
  auto written = execute(**db, kUpsertSkip, "保存异常跳过记录失败：", owner, record.cursor, record.resume_cursor,
                         record.page_number, record.cursor_offset, record.offset_advance, record.base_time,
                         compact_error_text(record.error), unix_now_secs(clock));
  if (!written) return written.failure();
  return ok_status();
}

Result<std::optional<std::pair<std::int64_t, std::string>>> find_unresolved_skip(const ArchiveStore& store,
                                                                                 const std::string& owner,
                                                                                 std::int64_t cursor_offset,
                                                                                 std::int64_t base_time) {
  auto db = store.open();
  if (!db) return db.failure();
  // The advance must be an integer; the error text is read as whatever the row holds.
  std::optional<std::pair<std::int64_t, std::string>> found;
  // Starts true so that no matching row answers none rather than an error.
  bool integer_advance = true;
  auto read = for_each_row(
      **db, kFindUnresolved, one_step(kFindFailed),
      [&](RowReader& reader) {
    const SQLite::Statement& row = reader.row();
    // A NULL or text advance clears the flag and fails the whole lookup instead of being read as
    // 0.
    integer_advance = row.getColumn(0).getType() == SQLITE_INTEGER;
    if (integer_advance) found.emplace(row.getColumn(0).getInt64(), row.getColumn(1).getString());
    return false;
      },
      owner, cursor_offset, base_time);
  if (!read) return read.failure();
  if (!integer_advance) return fail(std::string(kFindFailed) + "第 0 列不是整数");
  return found;
}

Result<std::uint32_t> count_unresolved_skips(const ArchiveStore& store, const std::string& owner) {
  auto db = store.open();
  if (!db) return db.failure();
  auto count = query_one<std::int64_t>(
      **db, kCountUnresolved, one_step(kCountFailed), [](RowReader& reader) { return reader.integer(0); }, owner);
  if (!count) return count.failure();
  // No row counts as 0.
  const std::int64_t value = count->value_or(0);
  // A count outside the uint32 range fails instead of being truncated by the cast.
  if (value < 0 || value > UINT32_MAX) return fail(std::string(kCountFailed) + "数量超出范围");
  return static_cast<std::uint32_t>(value);
}

}  // namespace tessaloom
