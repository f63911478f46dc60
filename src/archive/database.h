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
#include "archive/query.h"
#include "archive/store.h"
#include "archive/transaction.h"
#include "app/app.h"
#include "lib/result.h"

namespace tessaloom {

// The store's connection (see ArchiveStore::open).
inline Result<ArchiveDatabase> open_archive_database(App& app) { return app.store.open(); }

// Begins a transaction ("BEGIN DEFERRED" or "BEGIN IMMEDIATE"); the failure text is
// `prefix` + the database's message.
Status begin_transaction(SQLite::Database& db, const std::string& prefix, bool immediate = false);
// Commits; on failure rolls back and answers `prefix` + the database's message.
Status commit_transaction(SQLite::Database& db, const std::string& prefix);
// Ends the transaction still open on the connection when it goes out of scope: the end of a read
// transaction, or the rollback of a write that did not commit.
struct RollbackOnExit {
  SQLite::Database& db;
  ~RollbackOnExit() { rollback_if_open(db); }
};

// The first row's columns 0 and 1 as two integers; none when the statement yields no row.
// Parameters bind to ?1, ?2, ...; the statement is reset afterwards.
using IntegerParam = std::variant<std::int64_t, std::string>;
Result<std::optional<std::pair<std::int64_t, std::int64_t>>> query_row_two_integers(
    SQLite::Statement& statement, const std::vector<IntegerParam>& params);

}  // namespace tessaloom
