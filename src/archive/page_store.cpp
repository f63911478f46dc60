/*
 * Stores each fetched feed page in the archive database and keeps two per-owner rows: the resume
 * checkpoint and the rate-limit window. store_feed_page and store_retried_page both go through
 * store_items, which opens a connection, takes an immediate write transaction, ingests the items
 * and runs one more step before the commit. For a feed page that step is save_checkpoint, which
 * upserts or deletes the owner's archive_checkpoints row, so the items and the cursor commit
 * together. load_archive_checkpoint reads that row back with type and range checks.
 * check_archive_rate_limit reads and moves the owner's archive_rate_limits window inside its own
 * immediate transaction.
 */
#include "archive/page_store.h"

#include <sqlite3.h>

#include <SQLiteCpp/Statement.h>

#include "archive/error_text.h"
#include "archive/ingest.h"
#include "archive/query.h"
#include "archive/transaction.h"
#include "lib/utf8.h"

namespace tessaloom {
namespace {

// The shared head of the checkpoint upsert: a first row starts at pages=1 with this page's counts.
// One of the two ON CONFLICT tails below is appended to it.
constexpr const char* kCheckpointInsert =
    "INSERT INTO archive_checkpoints(owner_uin,attach_info,pages,fetched,saved,updated_at) VALUES (?1,?2,1,?3,?4,?5) ";
// The restart tail overwrites an existing row as if this were the first page, so its counters fall
// back to this page's counts.
constexpr const char* kCheckpointRestart =
    "ON CONFLICT(owner_uin) DO UPDATE SET attach_info=excluded.attach_info, "
    "pages=1,fetched=excluded.fetched,saved=excluded.saved,updated_at=excluded.updated_at";
// The add tail grows the existing run. For example, a row at pages 4, fetched 80, saved 75, plus a
// page with 20 fetched and 18 saved, becomes pages 5, fetched 100, saved 93.
constexpr const char* kCheckpointAdd =
    "ON CONFLICT(owner_uin) DO UPDATE SET attach_info=excluded.attach_info, "
    "pages=archive_checkpoints.pages+1,fetched=archive_checkpoints.fetched+excluded.fetched, "
    "saved=archive_checkpoints.saved+excluded.saved,updated_at=excluded.updated_at";

// A stored checkpoint whose cursor is blank reads as none, so the run starts from the first
// page; its counters must then restart too instead of growing from the abandoned run's.
Result<bool> stored_checkpoint_is_blank(ArchiveConnection& db, const std::string& owner) {
  // A NULL or non-text cursor reads as none, not as a failure.
  auto cursor = query_one<std::optional<std::string>>(
      db, "SELECT attach_info FROM archive_checkpoints WHERE owner_uin=?1", one_step("保存归档续传位置失败："),
      [](RowReader& r) {
    const auto column = r.row().getColumn(0);
    return column.getType() == SQLITE_TEXT ? std::optional<std::string>(column.getString()) : std::nullopt;
      },
      owner);
  if (!cursor) return cursor.failure();
  // The result wraps the row in an optional, and the row wraps the text in an optional. It is true
  // only when a row exists, its cursor is text, and that text is empty or all white space; a
  // missing row or a non-text cursor answers false.
  return *cursor && **cursor && trim_white_space(***cursor).empty();
}

Status save_checkpoint(ArchiveConnection& db, std::int64_t now, const std::string& owner, std::uint64_t item_count,
                       std::uint64_t saved, const std::optional<std::string>& next_cursor, bool restart) {
  // No next cursor means the feed has ended. The owner's checkpoint row is deleted and this page's
  // counts are not kept; when no row exists, the delete changes nothing.
  if (!next_cursor) {
    auto removed = execute(db, "DELETE FROM archive_checkpoints WHERE owner_uin=?1", "清除归档续传位置失败：", owner);
    if (!removed) return removed.failure();
    return ok_status();
  }
  auto blank = stored_checkpoint_is_blank(db, owner);
  if (!blank) return blank.failure();
  // A blank stored cursor forces the restart tail even when the caller asked to add. Otherwise the
  // counters would continue from a run that load_archive_checkpoint reports as none.
  restart = restart || *blank;
  // The values bind ?1..?5 as owner, cursor, item_count, saved and now, in the order of the VALUES
  // list.
  auto upserted = execute(db, std::string(kCheckpointInsert) + (restart ? kCheckpointRestart : kCheckpointAdd),
                          restart ? "重置归档续传位置失败：" : "保存归档续传位置失败：", owner, *next_cursor,
                          item_count, saved, now);
  if (!upserted) return upserted.failure();
  return ok_status();
}

// Stores the items in one write transaction, with `also` (the checkpoint's move) before the commit.
// The ingest reads an item's stored row before writing it: the write lock is taken up front, as
// a read transaction that turns into a write fails at once when another writer came between.
Result<std::uint64_t> store_items(const ArchiveStore& store, const Clock& clock, const std::string& owner,
                                  const nlohmann::json& items, const char* begin_failure, const char* commit_failure,
                                  const std::function<Status(ArchiveConnection&, std::uint64_t saved)>& also) {
  auto db = store.open();
  if (!db) return db.failure();
  auto transaction = Transaction::begin(**db, begin_failure, TransactionMode::Immediate);
  if (!transaction) return transaction.failure();
  // If the ingest or `also` fails, the function returns before commit is reached.
  auto saved = store_feed_items(**db, owner, items, clock);
  if (!saved) return saved.failure();
  if (auto done = also(**db, *saved); !done) return done.failure();
  if (auto committed = transaction->commit(commit_failure); !committed) return committed.failure();
  return *saved;
}

}  // namespace

Result<std::uint64_t> store_feed_page(const ArchiveStore& store, const Clock& clock, const std::string& owner,
                                      const nlohmann::json& items, const std::optional<std::string>& next_cursor,
                                      bool restart_checkpoint) {
  // A non-array `items` counts as zero fetched. `fetched` counts what was received and `saved`
  // counts what the ingest reports storing; the two are kept apart.
  const std::uint64_t item_count = items.is_array() ? items.size() : 0;
  return store_items(store, clock, owner, items, "无法开始数据库事务：", "提交归档事务失败：",
                     [&](ArchiveConnection& db, std::uint64_t saved) {
    // The timestamp is taken when the checkpoint is written, after the ingest has run.
    return save_checkpoint(db, unix_now_secs(clock), owner, item_count, saved, next_cursor, restart_checkpoint);
  });
}

Result<std::uint64_t> store_retried_page(const ArchiveStore& store, const Clock& clock, const std::string& owner,
                                         const nlohmann::json& items) {
  // A retried page moves no checkpoint: the no-op step leaves the run's resume position and
  // counters as they are.
  return store_items(store, clock, owner, items, "无法开始重试事务：", "提交重试事务失败：",
                     [](ArchiveConnection&, std::uint64_t) { return ok_status(); });
}

Result<std::optional<ArchiveCheckpoint>> load_archive_checkpoint(const ArchiveStore& store, const std::string& owner) {
  auto db = store.open();
  if (!db) return db.failure();
  constexpr const char* kFailed = "读取归档续传位置失败：";
  std::optional<std::string> unreadable;
  auto found = query_one<ArchiveCheckpoint>(
      **db, "SELECT attach_info,pages,fetched,saved,updated_at FROM archive_checkpoints WHERE owner_uin=?1",
      one_step(kFailed),
      [&](RowReader& r) -> ArchiveCheckpoint {
        const SQLite::Statement& row = r.row();
        // Columns 1..4 must be INTEGER and column 0 must be TEXT. The first mismatch is noted in
        // `unreadable` and an empty record is returned, because this reader reports no failure of
        // its own.
        for (int column = 1; column <= 4; ++column)
          if (row.getColumn(column).getType() != SQLITE_INTEGER) {
            unreadable = "第 " + std::to_string(column) + " 列不是整数";
            return {};
          }
        if (row.getColumn(0).getType() != SQLITE_TEXT) {
          unreadable = "第 0 列不是文本";
          return {};
        }
        const std::int64_t pages = row.getColumn(1).getInt64();
        const std::int64_t fetched = row.getColumn(2).getInt64();
        const std::int64_t saved = row.getColumn(3).getInt64();
        // The ranges are checked before the casts: pages must fit in 32 bits and the counts must
        // not be negative. updated_at is taken as it is.
        if (pages < 0 || pages > UINT32_MAX || fetched < 0 || saved < 0) {
          unreadable = "计数超出范围";
          return {};
        }
        return ArchiveCheckpoint{row.getColumn(0).getString(), static_cast<std::uint32_t>(pages),
                                 static_cast<std::uint64_t>(fetched), static_cast<std::uint64_t>(saved),
                                 row.getColumn(4).getInt64()};
      },
      owner);
  if (!found) return found.failure();
  // A type or range problem becomes a failure made of the step's text plus the detail, even though
  // query_one kept the empty record.
  if (unreadable) return fail(kFailed + *unreadable);
  // No row and a blank cursor both read as no checkpoint, matching how save_checkpoint treats a
  // blank cursor.
  if (!*found || trim_white_space((*found)->attach_info).empty()) return std::optional<ArchiveCheckpoint>();
  return found;
}

Result<std::optional<std::int64_t>> check_archive_rate_limit(const ArchiveStore& store, const Clock& clock,
                                                             const std::string& owner) {
  auto db = store.open();
  if (!db) return db.failure();
  const std::int64_t now = unix_now_secs(clock);
  // The read and the count are one step: a run and the skip retries may check at once, and
  // each of them must see the other's count.
  auto transaction = Transaction::begin(**db, "读取归档请求频率失败：", TransactionMode::Immediate);
  if (!transaction) return transaction.failure();
  using Window = std::pair<std::int64_t, std::int64_t>;
  // This records which column was not an integer. The lambda cannot fail by itself, so the check
  // happens after the query.
  std::optional<int> not_integer;
  auto window = query_one<Window>(
      **db, "SELECT window_started_at,requested_pages FROM archive_rate_limits WHERE owner_uin=?1",
      one_step("读取归档请求频率失败："),
      [&](RowReader& r) -> Window {
        for (int column : {0, 1})
          if (r.row().getColumn(column).getType() != SQLITE_INTEGER) {
            not_integer = column;
            return {};
          }
        return {r.row().getColumn(0).getInt64(), r.row().getColumn(1).getInt64()};
      },
      owner);
  if (!window) return window.failure();
  if (not_integer) return fail("读取归档请求频率失败：第 " + std::to_string(*not_integer) + " 列不是整数");
  std::optional<std::int64_t> refused;
  // This starts as a success holding 0, so the refused branch, which writes nothing, passes the
  // check below and still commits.
  Result<std::int64_t> written = std::int64_t{0};
  // With no row yet, this request opens a window starting now with one page counted.
  if (!*window) {
    written =
        execute(**db, "INSERT INTO archive_rate_limits(owner_uin,window_started_at,requested_pages) VALUES (?1,?2,1)",
                "创建归档频率窗口失败：", owner, now);
  } else {
    const auto [started, requested] = **window;
    const std::int64_t elapsed = now - started;
    // With a 600 s window and 300 pages, take started 1000. At now 1599 (elapsed 599) with 300
    // requested, the request is refused until 1600. At now 1600 the window restarts at 1600 with
    // 1. At elapsed 599 with 299 requested, the count becomes 300 and the request is allowed. A
    // negative elapsed time counts in the current window.
    if (elapsed <= kRateLimitWindowSecs - 1 && requested >= kRateLimitPages) refused = started + kRateLimitWindowSecs;
    else if (elapsed >= kRateLimitWindowSecs)
      written =
          execute(**db, "UPDATE archive_rate_limits SET window_started_at=?2,requested_pages=1 WHERE owner_uin=?1",
                  "重置归档频率窗口失败：", owner, now);
    else
      written = execute(**db, "UPDATE archive_rate_limits SET requested_pages=requested_pages+1 WHERE owner_uin=?1",
                        "记录归档请求频率失败：", owner);
  }
  if (!written) return written.failure();
  if (auto committed = transaction->commit("记录归档请求频率失败："); !committed) return committed.failure();
  // A refused request is not counted, but the transaction is still committed before answering.
  return refused;
}

}  // namespace tessaloom
