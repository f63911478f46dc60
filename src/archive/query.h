#pragma once
// Running a statement of the archive: its arguments bound in order, each row read with the strict
// column readers, and every exception of the SQLite layer caught here once and answered as the
// step's text + the database's message, with the kind of the SQLite error kept.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <SQLiteCpp/Statement.h>

#include "archive/connection_pool.h"
#include "archive/row_columns.h"
#include "lib/result.h"

namespace tessaloom {

// The database's own message of an exception from the SQLite layer.
std::string database_error_text(const std::exception& error);
// `prefix` + the database's message; a busy, locked or constraint error keeps its kind.
Failure database_failure(const std::string& prefix, const std::exception& error);

// Resets a kept statement when it goes out of scope, on every way out: a statement left on a
// row would hold the file's read lock until its next use.
struct ResetOnExit {
  SQLite::Statement& statement;
  ~ResetOnExit() { statement.tryReset(); }
};

// Reads the columns of the current row with the strict readers. The first column that cannot be
// read is kept as the row's failure; that read and every later one answer an empty value.
class RowReader {
 public:
  explicit RowReader(const SQLite::Statement& row) : row_(row) {}

  std::int64_t integer(int column) { return take(integer_column(row_, column)); }
  std::optional<std::int64_t> optional_integer(int column) { return take(optional_integer_column(row_, column)); }
  std::string text(int column) { return take(text_column(row_, column)); }
  std::optional<std::string> optional_text(int column) { return take(optional_text_column(row_, column)); }
  // Pointing into the row: valid until the statement steps or is reset.
  std::optional<std::string_view> optional_text_view(int column) {
    return take(optional_text_view_column(row_, column));
  }

  const SQLite::Statement& row() const { return row_; }
  const std::optional<Failure>& failure() const { return failure_; }

 private:
  template <class T>
  T take(Result<T> value) {
    if (failure_) return T{};
    if (value) return std::move(value).value();
    failure_ = value.failure();
    return T{};
  }

  const SQLite::Statement& row_;
  std::optional<Failure> failure_;
};

// The texts a query's failure begins with, by the step that failed: preparing the statement,
// running it (binding and the first step), reading its rows (a column that cannot be read, or a
// later step).
struct QuerySteps {
  std::string prepare;
  std::string query;
  std::string read;
};
inline QuerySteps one_step(const std::string& prefix) { return {prefix, prefix, prefix}; }

// Binds one value to ?index: a number, a text, or NULL for an empty optional.
void bind_value(SQLite::Statement& statement, int index, std::int64_t value);
void bind_value(SQLite::Statement& statement, int index, const std::string& value);
void bind_value(SQLite::Statement& statement, int index, std::string_view value);
void bind_value(SQLite::Statement& statement, int index, const char* value);
template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, std::int64_t>) void bind_value(SQLite::Statement& statement,
                                                                                    int index, T value) {
  bind_value(statement, index, static_cast<std::int64_t>(value));
}
template <class T>
void bind_value(SQLite::Statement& statement, int index, const std::optional<T>& value) {
  if (value) bind_value(statement, index, *value);
  else statement.bind(index);
}

// Binds the arguments to ?1, ?2, ... in order. Throws the database's exception.
template <class... Args>
void bind_all(SQLite::Statement& statement, const Args&... args) {
  int index = 0;
  (bind_value(statement, ++index, args), ...);
}

// Calls `each` with a reader of every row of the connection's kept statement for `sql`, until it
// answers false; the statement is reset afterwards. A row that cannot be read ends the query with
// steps.read + the reader's failure.
template <class... Args>
Status for_each_row(ArchiveConnection& db, const std::string& sql, const QuerySteps& steps,
                    const std::function<bool(RowReader&)>& each, const Args&... args) {
  SQLite::Statement* statement = nullptr;
  try {
    statement = &db.statement(sql);
  } catch (const std::exception& e) {
    return database_failure(steps.prepare, e);
  }
  ResetOnExit reset{*statement};
  bool has_row = false;
  try {
    bind_all(*statement, args...);
    has_row = statement->executeStep();
  } catch (const std::exception& e) {
    return database_failure(steps.query, e);
  }
  try {
    while (has_row) {
      RowReader reader(*statement);
      const bool more = each(reader);
      if (reader.failure()) return fail(steps.read + reader.failure()->text);
      if (!more) break;
      has_row = statement->executeStep();
    }
  } catch (const std::exception& e) {
    return database_failure(steps.read, e);
  }
  return ok_status();
}

// Every row of the query as a record made by `read`.
template <class Row, class Read, class... Args>
Result<std::vector<Row>> query_rows(ArchiveConnection& db, const std::string& sql, const QuerySteps& steps, Read read,
                                    const Args&... args) {
  std::vector<Row> rows;
  auto done = for_each_row(
      db, sql, steps,
      [&](RowReader& reader) {
    Row row = read(reader);
    if (!reader.failure()) rows.push_back(std::move(row));
    return true;
      },
      args...);
  if (!done) return done.failure();
  return rows;
}

// The first row of the query as a record made by `read`; none when it yields no row.
template <class Row, class Read, class... Args>
Result<std::optional<Row>> query_one(ArchiveConnection& db, const std::string& sql, const QuerySteps& steps, Read read,
                                     const Args&... args) {
  std::optional<Row> found;
  auto done = for_each_row(
      db, sql, steps,
      [&](RowReader& reader) {
    Row row = read(reader);
    if (!reader.failure()) found = std::move(row);
    return false;
      },
      args...);
  if (!done) return done.failure();
  return found;
}

// Runs a statement that yields no rows; answers the number of rows it changed.
template <class... Args>
Result<std::int64_t> execute(ArchiveConnection& db, const std::string& sql, const std::string& prefix,
                             const Args&... args) {
  try {
    SQLite::Statement& statement = db.statement(sql);
    ResetOnExit reset{statement};
    bind_all(statement, args...);
    return static_cast<std::int64_t>(statement.exec());
  } catch (const std::exception& e) {
    return database_failure(prefix, e);
  }
}

}  // namespace tessaloom
