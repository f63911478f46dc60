/*
 * Turns exceptions from the SQLite layer into this program's failures, and binds typed values to
 * statements for the query templates.
 */
#include "archive/query.h"

#include <sqlite3.h>

#include <SQLiteCpp/Exception.h>

namespace tessaloom {

std::string database_error_text(const std::exception& error) { return error.what(); }

Failure database_failure(const std::string& prefix, const std::exception& error) {
  FailureKind kind = FailureKind::Other;
  // Only a SQLite::Exception carries an error code. Any other exception, and any SQLite code other
  // than the three mapped here, stays FailureKind::Other.
  if (const auto* database = dynamic_cast<const SQLite::Exception*>(&error)) {
    switch (database->getErrorCode()) {
      case SQLITE_BUSY: kind = FailureKind::Busy; break;
      case SQLITE_LOCKED: kind = FailureKind::Locked; break;
      case SQLITE_CONSTRAINT: kind = FailureKind::Constraint; break;
      default: break;
    }
  }
  return fail(prefix + database_error_text(error), kind);
}

void bind_value(SQLite::Statement& statement, int index, std::int64_t value) {
  statement.bind(index, static_cast<std::int64_t>(value));
}
void bind_value(SQLite::Statement& statement, int index, const std::string& value) { statement.bind(index, value); }
void bind_value(SQLite::Statement& statement, int index, std::string_view value) {
  // The view is copied into a std::string before it is bound.
  statement.bind(index, std::string(value));
}
void bind_value(SQLite::Statement& statement, int index, const char* value) { statement.bind(index, value); }

}  // namespace tessaloom
