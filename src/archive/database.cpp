/*
 * Thin wrappers over SQLite: starting and committing a transaction turn exceptions into failures
 * that carry the caller's prefix, and the row query binds integer or text parameters and reads two
 * integer columns of the first row.
 */
#include "archive/database.h"

#include <sqlite3.h>

namespace tessaloom {

Status begin_transaction(SQLite::Database& db, const std::string& prefix, bool immediate) {
  try {
    // BEGIN IMMEDIATE takes the write lock at once, so a later write in the transaction cannot
    // fail on a busy database; DEFERRED takes no lock until the first read or write.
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
    // A failed COMMIT can leave the transaction open, so rollback_if_open runs before the failure
    // is answered.
    rollback_if_open(db);
    return fail(prefix + database_error_text(e));
  }
  return ok_status();
}

Result<std::optional<std::pair<std::int64_t, std::int64_t>>> query_row_two_integers(
    SQLite::Statement& statement, const std::vector<IntegerParam>& params) {
  ResetOnExit reset{statement};
  try {
    // The count is checked before anything is bound: for example, a statement with two
    // placeholders given three values fails with the mismatch text.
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
    // No row answers an empty optional rather than a failure; rows after the first are never read.
    if (!statement.executeStep()) return std::optional<std::pair<std::int64_t, std::int64_t>>();
    // Both columns must hold SQLite integers, so a NULL or text value fails here instead of being
    // read by getInt64 as some number.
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
