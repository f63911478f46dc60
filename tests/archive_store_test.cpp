/*
 * Checks the archive's transaction guard and query helpers against a store opened through TestApp.
 * Transaction::begin must roll back when it is dropped without a commit, and it must refuse to
 * nest. query_rows and query_one bind their arguments in order and read columns strictly by type.
 * Each error carries the label of its step from QuerySteps and keeps its FailureKind, including
 * Busy when another connection holds the write lock.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "archive/query.h"
#include "archive/store.h"
#include "archive/transaction.h"
#include "support/test_app.h"

namespace tessaloom {
namespace {

using testing::TestApp;

// One checkpoint as read back; the defaulted == lets whole vectors be compared.
struct Row {
  std::string owner;
  std::int64_t pages = 0;
  bool operator==(const Row&) const = default;
};

Row read_row(RowReader& r) { return Row{r.text(0), r.integer(1)}; }

// ?1 is the lowest page count to select, and the rows come ordered by owner so that comparisons
// are stable.
constexpr const char* kRows = "SELECT owner_uin,pages FROM archive_checkpoints WHERE pages>=?1 ORDER BY owner_uin";

std::int64_t checkpoints(ArchiveConnection& db) {
  auto count = query_one<std::int64_t>(db, "SELECT COUNT(*) FROM archive_checkpoints", one_step(""),
                                       [](RowReader& r) { return r.integer(0); });
  EXPECT_TRUE(count.ok() && count->has_value());
  // Answers -1 when the count could not be read, a value no real count can take.
  return count.ok() && *count ? **count : -1;
}

TEST(ArchiveStore, ATransactionCommitsOnlyWhenToldAndRollsBackOtherwise) {
  TestApp t;
  auto db = t.store.open();
  ASSERT_TRUE(db.ok()) << db.error();
  const std::string insert = "INSERT INTO archive_checkpoints(owner_uin,attach_info,updated_at) VALUES (?1,'c',1)";
  {
    // Leaving this scope without a commit must undo the insert.
    auto transaction = Transaction::begin(**db, "开始：", TransactionMode::Immediate);
    ASSERT_TRUE(transaction.ok());
    ASSERT_TRUE(execute(**db, insert, "写入：", std::string("dropped")).ok());
  }
  EXPECT_EQ(checkpoints(**db), 0) << "left without commit";
  {
    auto transaction = Transaction::begin(**db, "开始：");
    ASSERT_TRUE(transaction.ok());
    ASSERT_TRUE(execute(**db, insert, "写入：", std::string("kept")).ok());
    EXPECT_TRUE(transaction->commit("提交：").ok());
  }
  EXPECT_EQ(checkpoints(**db), 1);
  auto nested = Transaction::begin(**db, "开始：");
  ASSERT_TRUE(nested.ok());
  // A second begin while the first is open fails, with the begin label placed before the message.
  auto inner = Transaction::begin(**db, "开始：");
  ASSERT_FALSE(inner.ok());
  EXPECT_EQ(inner.error(), "开始：cannot start a transaction within a transaction");
}

TEST(ArchiveStore, QueriesBindInOrderReadStrictlyAndKeepTheErrorKind) {
  TestApp t;
  auto db = t.store.open();
  ASSERT_TRUE(db.ok()) << db.error();
  (*db)->exec(
      "INSERT INTO archive_checkpoints(owner_uin,attach_info,pages,updated_at) VALUES "
      "('a','c',1,1),('b','c',5,1),('c','c',9,1)");
  const QuerySteps steps{"准备：", "查询：", "读取："};

  // With ?1 = 5 only b (5) and c (9) qualify. With 2 the first row in owner order is b. With 100
  // no row qualifies, which query_one answers as an empty optional, not as an error.
  auto rows = query_rows<Row>(**db, kRows, steps, read_row, 5);
  ASSERT_TRUE(rows.ok()) << rows.error();
  EXPECT_EQ(*rows, (std::vector<Row>{{"b", 5}, {"c", 9}}));
  auto first = query_one<Row>(**db, kRows, steps, read_row, std::int64_t{2});
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, (std::optional<Row>(Row{"b", 5})));
  auto none = query_one<Row>(**db, kRows, steps, read_row, 100);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, std::nullopt);

  struct Case {
    const char* name;
    std::string sql;
    std::string error;
    FailureKind kind;
  };
  (*db)->exec("UPDATE archive_checkpoints SET pages='many' WHERE owner_uin='c'");
  const std::vector<Case> cases = {
      {"a statement that does not prepare", "SELECT x FROM nowhere", "准备：no such table: nowhere",
       FailureKind::Other},
      {"a column of another type", kRows, "读取：第 1 列（pages）不是整数", FailureKind::Other},
      {"a constraint", "INSERT INTO archive_checkpoints(owner_uin,attach_info,updated_at) VALUES ('a',?1,1)",
       "查询：UNIQUE constraint failed: archive_checkpoints.owner_uin", FailureKind::Constraint},
  };
  for (const auto& c : cases) {
    // Each case binds 1; the INSERT takes it as attach_info for the owner 'a', which already
    // exists.
    auto answer = query_rows<Row>(**db, c.sql, steps, read_row, 1);
    ASSERT_FALSE(answer.ok()) << c.name;
    EXPECT_EQ(answer.error(), c.error) << c.name;
    EXPECT_EQ(answer.failure().kind, c.kind) << c.name;
  }

  // A write while another connection holds the write lock, without waiting for it.
  SQLite::Database writer((*t.store.database_path()).string(), SQLite::OPEN_READWRITE);
  writer.exec("BEGIN IMMEDIATE");
  (*db)->setBusyTimeout(0);
  auto busy = Transaction::begin(**db, "开始：", TransactionMode::Immediate);
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error(), "开始：database is locked");
  EXPECT_EQ(busy.failure().kind, FailureKind::Busy);
  (*db)->setBusyTimeout(kArchiveBusyTimeoutMs);
  writer.exec("ROLLBACK");
}

}  // namespace
}  // namespace tessaloom
