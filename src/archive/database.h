#pragma once
// The archive database: one SQLite file per user profile; every caller has a connection of its own.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "archive/connection_pool.h"
#include "app/app.h"
#include "lib/result.h"

namespace tessaloom {

inline constexpr const char* kArchiveDatabaseFile = "tessaloom.sqlite3";

// The database file in the application-data directory, which is created (owner-only) when
// missing.
Result<std::filesystem::path> archive_database_path(App& app);

// A connection of its own with the current schema: busy timeout 5 s, WAL, foreign keys, the
// tables and indexes, then the migrations of older files. The connection is one no other caller
// holds, outside any transaction; an idle one from an earlier caller is reused when there is one.
Result<ArchiveDatabase> open_archive_database(App& app);

// Begins a transaction ("BEGIN DEFERRED" or "BEGIN IMMEDIATE"); the failure text is
// `prefix` + the database's message.
Status begin_transaction(SQLite::Database& db, const std::string& prefix, bool immediate = false);
// Commits; on failure rolls back and answers `prefix` + the database's message.
Status commit_transaction(SQLite::Database& db, const std::string& prefix);
// Rolls back when the connection is still inside a transaction; errors are ignored.
void rollback_if_open(SQLite::Database& db);
// Ends the transaction still open on the connection when it goes out of scope: the end of a read
// transaction, or the rollback of a write that did not commit.
struct RollbackOnExit {
  SQLite::Database& db;
  ~RollbackOnExit() { rollback_if_open(db); }
};
// Resets a kept statement when it goes out of scope, on every way out: a statement left on a
// row would hold the file's read lock until its next use.
struct ResetOnExit {
  SQLite::Statement& statement;
  ~ResetOnExit() { statement.tryReset(); }
};

// The first row's columns 0 and 1 as two integers; none when the statement yields no row.
// Parameters bind to ?1, ?2, ...; the statement is reset afterwards.
using IntegerParam = std::variant<std::int64_t, std::string>;
Result<std::optional<std::pair<std::int64_t, std::int64_t>>> query_row_two_integers(
    SQLite::Statement& statement, const std::vector<IntegerParam>& params);

// The database's own message of an exception from the SQLite layer.
std::string database_error_text(const std::exception& error);

}  // namespace tessaloom
