#pragma once
// A transaction that ends with its scope: committed by commit(), rolled back otherwise.

#include <string>

#include <SQLiteCpp/Database.h>

#include "lib/result.h"

namespace tessaloom {

enum class TransactionMode { Deferred, Immediate };

class [[nodiscard]] Transaction {
 public:
  // "BEGIN DEFERRED" or "BEGIN IMMEDIATE"; the failure text is `prefix` + the database's message.
  static Result<Transaction> begin(SQLite::Database& db, const std::string& prefix,
                                   TransactionMode mode = TransactionMode::Deferred);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // Rolls back when the transaction was not committed; errors are ignored.
  ~Transaction();

  // Commits; on failure rolls back and answers `prefix` + the database's message.
  Status commit(const std::string& prefix);

 private:
  explicit Transaction(SQLite::Database& db) : db_(&db) {}
  SQLite::Database* db_;  // none once committed or moved from
};

// Rolls back when the connection is still inside a transaction; errors are ignored.
void rollback_if_open(SQLite::Database& db);

}  // namespace tessaloom
