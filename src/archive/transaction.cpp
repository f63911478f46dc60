/*
 * Wraps BEGIN and COMMIT so that a transaction neither committed nor moved from rolls back when
 * its object is destroyed; a null db_ marks it finished.
 */
#include "archive/transaction.h"

#include <sqlite3.h>

#include "archive/query.h"

namespace tessaloom {

Result<Transaction> Transaction::begin(SQLite::Database& db, const std::string& prefix, TransactionMode mode) {
  try {
    db.exec(mode == TransactionMode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  } catch (const std::exception& e) {
    return database_failure(prefix, e);
  }
  return Transaction(db);
}

// Moving clears the source, so only one object can roll back.
Transaction::Transaction(Transaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }

Transaction::~Transaction() {
  if (db_) rollback_if_open(*db_);
}

Status Transaction::commit(const std::string& prefix) {
  SQLite::Database* db = db_;
  // Cleared first, so a failed commit rolls back here once and the destructor does nothing; a
  // second commit is a no-op.
  db_ = nullptr;
  if (!db) return ok_status();
  try {
    db->exec("COMMIT");
  } catch (const std::exception& e) {
    rollback_if_open(*db);
    return database_failure(prefix, e);
  }
  return ok_status();
}

void rollback_if_open(SQLite::Database& db) {
  if (sqlite3_get_autocommit(db.getHandle()) == 0) (void)db.tryExec("ROLLBACK");
}

}  // namespace tessaloom
