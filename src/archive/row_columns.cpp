/*
 * Reads one column of the current row only when its stored SQLite type matches, so a wrong-typed
 * value fails with a label naming the column instead of being converted. The optional readers
 * accept NULL first and otherwise defer to the strict ones. owned_dynamic_text runs a kept
 * statement for a single TEXT-or-NULL value, and clamped_count turns a negative stored count into
 * 0.
 */
#include "archive/row_columns.h"

#include "archive/connection_pool.h"
#include "archive/database.h"

#include <sqlite3.h>

#include <SQLiteCpp/Column.h>

namespace tessaloom {

std::string column_label(const SQLite::Statement& row, int index) {
  return "第 " + std::to_string(index) + " 列（" + row.getColumnName(index) + "）";
}

Result<std::int64_t> integer_column(const SQLite::Statement& row, int index) {
  const auto column = row.getColumn(index);
  if (column.getType() != SQLITE_INTEGER) return fail(column_label(row, index) + "不是整数");
  return column.getInt64();
}

Result<std::optional<std::int64_t>> optional_integer_column(const SQLite::Statement& row, int index) {
  if (row.getColumn(index).getType() == SQLITE_NULL) return std::optional<std::int64_t>();
  auto value = integer_column(row, index);
  if (!value) return value.failure();
  return std::optional<std::int64_t>(*value);
}

Result<std::string> text_column(const SQLite::Statement& row, int index) {
  const auto column = row.getColumn(index);
  if (column.getType() != SQLITE_TEXT) return fail(column_label(row, index) + "不是文本");
  // The text is copied by its byte length from the blob pointer, so embedded NUL bytes are kept.
  return std::string(static_cast<const char*>(column.getBlob()), static_cast<std::size_t>(column.getBytes()));
}

Result<std::optional<std::string>> optional_text_column(const SQLite::Statement& row, int index) {
  if (row.getColumn(index).getType() == SQLITE_NULL) return std::optional<std::string>();
  auto text = text_column(row, index);
  if (!text) return text.failure();
  return std::optional<std::string>(std::move(text).value());
}

Result<std::optional<std::string_view>> optional_text_view_column(const SQLite::Statement& row, int index) {
  const auto column = row.getColumn(index);
  if (column.getType() == SQLITE_NULL) return std::optional<std::string_view>();
  if (column.getType() != SQLITE_TEXT) return fail(column_label(row, index) + "不是文本");
  // The view points into SQLite's buffer for the row and makes no copy.
  return std::optional<std::string_view>(
      std::string_view(static_cast<const char*>(column.getBlob()), static_cast<std::size_t>(column.getBytes())));
}

Result<std::optional<std::optional<std::string>>> owned_dynamic_text(ArchiveConnection& db, const char* query,
                                                                     std::int64_t id, const std::string& uin) {
  try {
    SQLite::Statement& statement = db.statement(query);
    statement.bind(1, id);
    statement.bind(2, uin);
    // When the query yields no row, the outer optional is none.
    if (!statement.executeStep()) return std::optional<std::optional<std::string>>();
    auto text = optional_text_column(statement, 0);
    // The statement is reset before the read's result is checked, so a wrong-typed column does not
    // leave it on its row; the text has already been copied out.
    statement.tryReset();
    if (!text) return text.failure();
    return std::optional(std::move(text).value());
  } catch (const std::exception& e) {
    // The failure carries no prefix and no failure kind, only the library's message.
    return fail(database_error_text(e));
  }
}

// For example, -5 reads 0 and 7 reads 7.
std::uint64_t clamped_count(std::int64_t value) { return value < 0 ? 0 : static_cast<std::uint64_t>(value); }

}  // namespace tessaloom
