#include "archive/skip_commands.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include <SQLiteCpp/Statement.h>

#include "archive/archive_state.h"
#include "archive/error_text.h"
#include "archive/page_store.h"
#include "archive/query.h"
#include "archive/row_columns.h"
#include "archive/run_support.h"
#include "archive/skip_records.h"
#include "qlogin/login_state.h"
#include "qzone/feed.h"

namespace tessaloom {
namespace {

constexpr const char* kListSkips =
    "SELECT id,page_number,cursor_offset,offset_advance,base_time,error,skipped_at,\n"
    "retry_count,last_retry_at,resolved_at,recovered_records\n"
    "FROM archive_skips WHERE owner_uin=?1\n"
    "ORDER BY resolved_at IS NOT NULL, skipped_at DESC";
constexpr const char* kUnresolvedIds =
    "SELECT id FROM archive_skips WHERE owner_uin=?1 AND resolved_at IS NULL\n"
    "ORDER BY skipped_at ASC";
constexpr const char* kListPrepareFailed = "读取异常跳过列表失败：";
constexpr const char* kListBindFailed = "查询异常跳过列表失败：";
constexpr const char* kListReadFailed = "解析异常跳过列表失败：";

Result<std::uint32_t> u32_column(SQLite::Statement& row, int index) {
  auto value = integer_column(row, index);
  if (!value) return value.failure();
  if (*value < 0 || *value > std::numeric_limits<std::uint32_t>::max())
    return fail(column_label(row, index) + "超出范围");
  return static_cast<std::uint32_t>(*value);
}

Result<ArchiveSkip> skip_from_row(SQLite::Statement& row) {
  ArchiveSkip skip;
  const auto read_integer = [&](int index, std::int64_t& into) -> Status {
    auto value = integer_column(row, index);
    if (!value) return value.failure();
    into = *value;
    return ok_status();
  };
  if (auto s = read_integer(0, skip.id); !s) return s.failure();
  auto page_number = u32_column(row, 1);
  if (!page_number) return page_number.failure();
  skip.page_number = *page_number;
  if (auto s = read_integer(2, skip.cursor_offset); !s) return s.failure();
  if (auto s = read_integer(3, skip.offset_advance); !s) return s.failure();
  if (auto s = read_integer(4, skip.base_time); !s) return s.failure();
  auto error = text_column(row, 5);
  if (!error) return error.failure();
  skip.error = std::move(error).value();
  if (auto s = read_integer(6, skip.skipped_at); !s) return s.failure();
  auto retry_count = u32_column(row, 7);
  if (!retry_count) return retry_count.failure();
  skip.retry_count = *retry_count;
  auto last_retry_at = optional_integer_column(row, 8);
  if (!last_retry_at) return last_retry_at.failure();
  skip.last_retry_at = *last_retry_at;
  auto resolved_at = optional_integer_column(row, 9);
  if (!resolved_at) return resolved_at.failure();
  skip.resolved_at = *resolved_at;
  auto recovered = integer_column(row, 10);
  if (!recovered) return recovered.failure();
  if (*recovered < 0) return fail(column_label(row, 10) + "超出范围");
  skip.recovered_records = static_cast<std::uint64_t>(*recovered);
  return skip;
}

// Runs an owner's list query and reads every row with `read_row`. The list's three texts follow
// its steps, the first step of the query counting as reading: preparing, binding, reading rows.
template <class T, class ReadRow>
Result<std::vector<T>> read_owner_rows(const ArchiveStore& store, const std::string& owner, const char* sql,
                                       ReadRow read_row) {
  auto db = store.open();
  if (!db) return db.failure();
  SQLite::Statement* query = nullptr;
  try {
    query = &(*db)->statement(sql);
  } catch (const std::exception& e) {
    return database_failure(kListPrepareFailed, e);
  }
  ResetOnExit reset{*query};
  try {
    query->bind(1, owner);
  } catch (const std::exception& e) {
    return database_failure(kListBindFailed, e);
  }
  std::vector<T> rows;
  try {
    while (query->executeStep()) {
      Result<T> row = read_row(*query);
      if (!row) return fail(kListReadFailed + row.error());
      rows.push_back(std::move(row).value());
    }
  } catch (const std::exception& e) {
    return database_failure(kListReadFailed, e);
  }
  return rows;
}

// The unresolved record ids of the owner, oldest skip first. The connection is handed back before
// the batch starts fetching.
Result<std::vector<std::int64_t>> unresolved_skip_ids(const ArchiveStore& store, const std::string& owner) {
  return read_owner_rows<std::int64_t>(store, owner, kUnresolvedIds,
                                       [](SQLite::Statement& row) { return integer_column(row, 0); });
}

struct StoredSkip {
  std::string cursor;
  bool resolved = false;
};

// Reads the record's cursor and state; the connection is handed back when this returns, so
// nothing holds the database while the page is fetched.
Result<std::optional<StoredSkip>> read_stored_skip(const ArchiveStore& store, const std::string& owner,
                                                   std::int64_t id) {
  auto db = store.open();
  if (!db) return db.failure();
  return query_one<StoredSkip>(
      **db, "SELECT cursor,resolved_at FROM archive_skips WHERE id=?1 AND owner_uin=?2",
      one_step("读取异常跳过记录失败："),
      [](RowReader& row) {
    std::string cursor = row.text(0);
    const bool resolved = row.optional_integer(1).has_value();
    return StoredSkip{std::move(cursor), resolved};
      },
      id, owner);
}

Status record_retry_failure(const ArchiveStore& store, const std::string& owner, std::int64_t id, std::int64_t now,
                            const std::string& error) {
  auto db = store.open();
  if (!db) return db.failure();
  auto updated = execute(**db,
                         "UPDATE archive_skips SET retry_count=retry_count+1,last_retry_at=?2,error=?3\n"
                         "WHERE id=?1 AND owner_uin=?4",
                         "保存异常重试失败结果失败：", id, now, error, owner);
  if (!updated) return updated.failure();
  return ok_status();
}

Status record_retry_success(const ArchiveStore& store, const std::string& owner, std::int64_t id, std::int64_t now,
                            std::uint64_t recovered) {
  auto db = store.open();
  if (!db) return db.failure();
  auto updated = execute(**db,
                         "UPDATE archive_skips SET retry_count=retry_count+1,last_retry_at=?2,\n"
                         "resolved_at=?2,recovered_records=?3 WHERE id=?1 AND owner_uin=?4",
                         "更新异常重试结果失败：", id, now, static_cast<std::int64_t>(recovered), owner);
  if (!updated) return updated.failure();
  return ok_status();
}

// Clears the cancel request and the published batch progress once the batch has started its
// loop, whatever way it ends (answer, refusal, exception). The batch's writer claim is declared
// before this and so goes after it: a batch that claims right after cannot have its fresh
// progress or cancel request wiped by this one.
class BatchLoopEnd {
 public:
  explicit BatchLoopEnd(ArchiveState& state) : state_(state) {}
  BatchLoopEnd(const BatchLoopEnd&) = delete;
  BatchLoopEnd& operator=(const BatchLoopEnd&) = delete;
  ~BatchLoopEnd() {
    if (!looping_) return;
    state_.batch_retry_cancel_requested.store(false);
    try {
      clear_batch_retry_progress(state_);
    } catch (...) {
      // Nothing may leave a destructor; the claim is given back all the same.
    }
  }
  void loop_started() { looping_ = true; }

 private:
  ArchiveState& state_;
  bool looping_ = false;
};

// The pause after a record, slept in slices of at most 200 ms; a cancel ends it at once.
void batch_pause(ArchiveState& archive, Clock& clock, std::uint64_t interval_ms) {
  std::atomic<bool>& cancel = archive.batch_retry_cancel_requested;
  const StopCheck cancelled = [&cancel] { return cancel.load(); };
  Millis remaining = page_pause(interval_ms, clock);
  while (remaining > Millis(0) && !cancel.load()) {
    const Millis slice = std::min(remaining, kBatchPauseSlice);
    if (!clock.sleep_for(slice, cancelled)) break;
    remaining -= slice;
  }
}

}  // namespace

nlohmann::ordered_json archive_skip_json(const ArchiveSkip& skip) {
  const auto optional_time = [](const std::optional<std::int64_t>& at) {
    return at ? nlohmann::ordered_json(*at) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json object;
  object["id"] = skip.id;
  object["pageNumber"] = skip.page_number;
  object["cursorOffset"] = skip.cursor_offset;
  object["offsetAdvance"] = skip.offset_advance;
  object["baseTime"] = skip.base_time;
  object["error"] = skip.error;
  object["skippedAt"] = skip.skipped_at;
  object["retryCount"] = skip.retry_count;
  object["lastRetryAt"] = optional_time(skip.last_retry_at);
  object["resolvedAt"] = optional_time(skip.resolved_at);
  object["recoveredRecords"] = skip.recovered_records;
  return object;
}

nlohmann::ordered_json skip_retry_result_json(const SkipRetryResult& result) {
  nlohmann::ordered_json object;
  object["success"] = result.success;
  object["message"] = result.message;
  object["recoveredRecords"] = result.recovered_records;
  return object;
}

nlohmann::ordered_json batch_retry_result_json(const BatchRetryResult& result) {
  nlohmann::ordered_json object;
  object["total"] = result.total;
  object["recovered"] = result.recovered;
  object["failed"] = result.failed;
  object["recoveredRecords"] = result.recovered_records;
  return object;
}

Result<std::vector<ArchiveSkip>> list_archive_skips(const ArchiveStore& store, const std::string& owner) {
  return read_owner_rows<ArchiveSkip>(store, owner, kListSkips,
                                      [](SQLite::Statement& row) { return skip_from_row(row); });
}

Result<std::uint64_t> clear_resolved_archive_skips(const ArchiveStore& store, const std::string& owner) {
  auto db = store.open();
  if (!db) return db.failure();
  auto deleted = execute(**db, "DELETE FROM archive_skips WHERE owner_uin=?1 AND resolved_at IS NOT NULL",
                         "清理已恢复的异常跳过记录失败：", owner);
  if (!deleted) return deleted.failure();
  return static_cast<std::uint64_t>(std::max<std::int64_t>(*deleted, 0));
}

Result<SkipRetryResult> retry_one_skip(const ArchiveRunStates& run, const std::string& owner, std::int64_t id) {
  auto stored = read_stored_skip(run.store, owner, id);
  if (!stored) return stored.failure();
  if (!*stored) return fail("找不到这条异常跳过记录");
  if ((*stored)->resolved) return SkipRetryResult{true, "该异常位置已经重试成功", 0};
  // The page is stored under `owner`: a session signed in as another account since (during a
  // batch's pauses, say) must not fill that archive with its own feed. The credentials checked
  // here are the ones the request goes out with.
  const auto credentials = qzone_credentials(run.login);
  if (credentials && credentials->uin != owner)
    return fail(std::string(kRetryOwnerChangedText), FailureKind::AccountChanged);

  auto limit = check_archive_rate_limit(run.store, run.clock, owner);
  if (!limit) return limit.failure();
  if (*limit)
    return fail(std::string(kRateLimitRefusalLead) + "，请在 " + std::to_string(**limit) + " 后重试",
                FailureKind::RateLimited);

  const std::int64_t now = unix_now_secs(run.clock);
  auto page = credentials
                  ? fetch_feed_page(run.login, run.clock, *credentials, "2", (*stored)->cursor, kFeedPageAttempts)
                  : Result<FeedPage>(credentials.failure());
  if (!page) {
    const std::string error = compact_error_text(page.error());
    if (auto saved = record_retry_failure(run.store, owner, id, now, error); !saved) return saved.failure();
    return SkipRetryResult{false, "重试仍然失败：" + error, 0};
  }

  const std::uint64_t recovered = page->feeds.size();
  nlohmann::json items = nlohmann::json::array();
  for (auto& item : page->feeds) items.push_back(std::move(item));
  if (auto kept = store_retried_page(run.store, run.clock, owner, items); !kept) return kept.failure();
  if (auto marked = record_retry_success(run.store, owner, id, now, recovered); !marked) return marked.failure();
  auto unresolved = count_unresolved_skips(run.store, owner);
  if (!unresolved) return unresolved.failure();
  set_skipped_count(run.archive, *unresolved);
  return SkipRetryResult{true, "重试成功，已恢复 " + std::to_string(recovered) + " 条接口记录", recovered};
}

Result<BatchRetryResult> retry_all_archive_skips(const ArchiveRunStates& run, std::uint64_t interval_ms) {
  ArchiveState& archive = run.archive;
  auto credentials = qzone_credentials(run.login);
  if (!credentials) return credentials.failure();
  const std::string& owner = credentials->uin;

  // The claim keeps the run, another batch and the deletions out until the batch has ended.
  const auto writer = claim_archive_writer(archive.writers, ArchiveWriter::BatchRetry);
  if (!writer) return writer.failure();
  BatchLoopEnd loop_end(archive);
  if (auto idle = ensure_archive_idle(archive); !idle) return idle.failure();

  auto ids = unresolved_skip_ids(run.store, owner);
  if (!ids) return ids.failure();

  BatchRetryResult result;
  result.total =
      static_cast<std::uint32_t>(std::min<std::size_t>(ids->size(), std::numeric_limits<std::uint32_t>::max()));
  archive.batch_retry_cancel_requested.store(false);
  loop_end.loop_started();

  for (std::uint32_t index = 0; index < result.total; ++index) {
    if (archive.batch_retry_cancel_requested.load()) break;
    set_batch_retry_progress(archive, index, result.total, result.recovered, result.failed, result.recovered_records);
    auto outcome = retry_one_skip(run, owner, (*ids)[index]);
    if (!outcome) {
      // A full request window, or a session of another account, stops the batch; the record
      // stays as it was for a later try.
      const FailureKind kind = outcome.failure().kind;
      if (kind == FailureKind::RateLimited || kind == FailureKind::AccountChanged) break;
      ++result.failed;
    } else if (outcome->success) {
      ++result.recovered;
      result.recovered_records += outcome->recovered_records;
    } else {
      ++result.failed;
    }
    set_batch_retry_progress(archive, index, result.total, result.recovered, result.failed, result.recovered_records);
    batch_pause(archive, run.clock, interval_ms);
  }
  return result;
}

Result<SkipRetryResult> retry_archive_skip(const ArchiveRunStates& run, std::int64_t id) {
  auto credentials = qzone_credentials(run.login);
  if (!credentials) return credentials.failure();
  // Held until the page is stored: a deletion meanwhile must not see it written back afterwards.
  const auto writer = claim_archive_writer(run.archive.writers, ArchiveWriter::SingleRetry);
  if (!writer) return writer.failure();
  return retry_one_skip(run, credentials->uin, id);
}

}  // namespace tessaloom
