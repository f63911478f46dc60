/*
 * Keeps the archive task's progress record and turns it into the JSON the page polls. Every reader
 * and setter goes through with_progress, so each change happens under the one lock and is refused
 * once that lock is marked broken. The setters fill in the counts and a user-facing message for
 * each stage of a run: first-page retries, skipped pages, resuming from a checkpoint and the skip
 * probe. The end states are cancelled, completed, limited and error. Batch-retry progress is a
 * separate optional part of the same record.
 */
#include "archive/archive_state.h"

#include <string>

#include <nlohmann/json.hpp>

#include "archive/error_text.h"

namespace tessaloom {

std::string_view archive_status_word(ArchiveStatus status) {
  switch (status) {
    case ArchiveStatus::Idle: return "idle";
    case ArchiveStatus::Running: return "running";
    case ArchiveStatus::Cancelled: return "cancelled";
    case ArchiveStatus::Completed: return "completed";
    case ArchiveStatus::Limited: return "limited";
    case ArchiveStatus::Error: return "error";
  }
  // Reached only for a value outside the six enumerators, which is then reported as an error.
  return "error";
}

ArchiveState::ArchiveState() : progress(idle_archive_progress()) {}

bool with_progress(ArchiveState& state, const std::function<void(ArchiveProgress&)>& change) {
  std::lock_guard lock(state.progress_mutex);
  if (state.progress_broken) return false;
  try {
    change(state.progress);
  } catch (...) {
    // The flag is set while the lock is still held, so no other caller can read a half-changed
    // record before it is refused.
    state.progress_broken = true;
    throw;
  }
  return true;
}

ArchiveProgress idle_archive_progress() {
  ArchiveProgress progress;
  progress.message = "尚未开始归档";
  return progress;
}

// Keys are written in insertion order, and an absent retry time or batch part becomes JSON null,
// so the page always sees the same fields.
std::string serialize_archive_progress(const ArchiveProgress& p) {
  nlohmann::ordered_json object;
  object["status"] = archive_status_word(p.status);
  object["pages"] = p.pages;
  object["fetched"] = p.fetched;
  object["saved"] = p.saved;
  object["skipped"] = p.skipped;
  object["message"] = p.message;
  object["retryAt"] = p.retry_at ? nlohmann::ordered_json(*p.retry_at) : nullptr;
  if (p.batch_retry) {
    nlohmann::ordered_json batch;
    batch["current"] = p.batch_retry->current;
    batch["total"] = p.batch_retry->total;
    batch["recovered"] = p.batch_retry->recovered;
    batch["failed"] = p.batch_retry->failed;
    batch["recoveredRecords"] = p.batch_retry->recovered_records;
    object["batchRetry"] = std::move(batch);
  } else {
    object["batchRetry"] = nullptr;
  }
  // The output is compact and not ASCII-escaped; invalid UTF-8 in a message is replaced instead of
  // making the dump throw.
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<ArchiveProgress> archive_progress_snapshot(ArchiveState& state) {
  ArchiveProgress copy;
  // All fields are copied under one lock hold, so the counts and message in the snapshot belong to
  // the same moment.
  if (!with_progress(state, [&](ArchiveProgress& p) { copy = p; })) return fail(std::string(kProgressLockBroken));
  return copy;
}

// Only Running counts as busy. Limited, Error, Cancelled and Completed all pass as idle.
Status ensure_archive_idle(ArchiveState& state) {
  bool running = false;
  if (!with_progress(state, [&](ArchiveProgress& p) { running = p.status == ArchiveStatus::Running; }))
    return fail(std::string(kProgressLockBroken));
  if (running) return fail(std::string(kDeleteWhileArchivingText));
  return ok_status();
}

// Both flags are atomics set without the progress lock, so cancelling works even when that lock is
// broken.
void cancel_feed_archive(ArchiveState& state) {
  state.cancel_requested.store(true);
  state.batch_retry_cancel_requested.store(true);
}

void set_skipped_count(ArchiveState& state, std::uint32_t count) {
  with_progress(state, [&](ArchiveProgress& p) { p.skipped = count; });
}

void mark_page_skipped(ArchiveState& state, std::uint32_t count, std::uint32_t page_number) {
  with_progress(state, [&](ArchiveProgress& p) {
    p.skipped = count;
    p.message = "第 " + std::to_string(page_number) + " 页发生异常，已加入待重试列表，正在寻找后续可恢复位置…";
  });
}

void mark_first_page_retry(ArchiveState& state, std::string_view error, std::uint32_t attempt) {
  with_progress(state, [&](ArchiveProgress& p) {
    p.message = "第一页请求失败（" + std::string(error) + "），" + std::to_string(attempt) + "/3 次重试中…";
  });
}

void record_page_archived(ArchiveState& state, std::uint64_t items_fetched, std::uint64_t items_saved,
                          std::uint32_t skipped_count, bool after_skip) {
  with_progress(state, [&](ArchiveProgress& p) {
    // The page count goes up before the message is built, so the message shows the new total. For
    // example, 3 pages and 60 records plus a page of 20 gives "已归档 4 页，共 80 条记录". `skipped` is
    // replaced, not added to.
    p.pages += 1;
    p.fetched += items_fetched;
    p.saved += items_saved;
    p.skipped = skipped_count;
    p.message = after_skip ? "已跳过 1 个异常位置并继续归档；当前 " + std::to_string(p.pages) + " 页，共 " +
                                 std::to_string(p.fetched) + " 条记录"
                           : "已归档 " + std::to_string(p.pages) + " 页，共 " + std::to_string(p.fetched) + " 条记录";
  });
}

void mark_checkpoint_expired(ArchiveState& state) {
  with_progress(state, [](ArchiveProgress& p) {
    p.message = "上次分页位置已超过 10 分钟，正在从第一页重新校验；已保存记录会自动去重。";
  });
}

void mark_resumed_from_checkpoint(ArchiveState& state, std::uint32_t pages, std::uint64_t fetched,
                                  std::uint64_t saved) {
  with_progress(state, [&](ArchiveProgress& p) {
    p.pages = pages;
    p.fetched = fetched;
    p.saved = saved;
    p.message = "已恢复上次进度：" + std::to_string(pages) + " 页，正在继续归档…";
  });
}

void mark_skip_probe_started(ArchiveState& state, std::int64_t offset) {
  with_progress(state, [&](ArchiveProgress& p) {
    p.message = "已记录异常位置，正在尝试从偏移 +" + std::to_string(offset) + " 恢复归档…";
  });
}

void mark_skip_probe_narrowing(ArchiveState& state, std::int64_t offset) {
  with_progress(state, [&](ArchiveProgress& p) {
    p.message = "已找到可恢复位置，正在缩小跳过范围（偏移 +" + std::to_string(offset) + "）…";
  });
}

void mark_archive_cancelled(ArchiveState& state) {
  with_progress(state, [](ArchiveProgress& p) {
    p.status = ArchiveStatus::Cancelled;
    p.retry_at.reset();
    p.message = "归档已取消";
  });
}

void mark_archive_completed(ArchiveState& state) {
  with_progress(state, [](ArchiveProgress& p) {
    p.status = ArchiveStatus::Completed;
    p.retry_at.reset();
    p.message = "归档完成，共保存 " + std::to_string(p.saved) + " 条记录";
    // The skipped note is added only when at least one position was skipped.
    if (p.skipped != 0) p.message += "；另有 " + std::to_string(p.skipped) + " 个异常位置已跳过，可在下方单独重试";
  });
}

void mark_archive_rate_limited(ArchiveState& state, std::string_view error) {
  // The retry time is parsed before the lock is taken, so the parsing is not done while holding
  // it.
  const auto retry_at = parse_rate_limit_retry_at(error);
  with_progress(state, [&](ArchiveProgress& p) {
    p.status = ArchiveStatus::Limited;
    p.retry_at = retry_at;
    p.message =
        "为防止接口请求过于频繁，每 10 分钟最多归档 300 页。达到限制后已安全暂停，倒计时结束即可从当前进度继续归档。";
  });
}

void mark_archive_failed(ArchiveState& state, std::string_view error, std::string_view owner_uin) {
  const std::string compacted = compact_error_text(error);
  with_progress(state, [&](ArchiveProgress& p) {
    // The error block is written while the lock is held and before the status changes, so it
    // records the page, fetched and saved counts as they stood at the failure.
    write_stderr_at_once(task_error_block({std::string(error), std::string(owner_uin), p.pages, p.fetched, p.saved}));
    p.status = ArchiveStatus::Error;
    p.message = "归档失败：" + compacted;
    p.retry_at.reset();
  });
}

void set_batch_retry_progress(ArchiveState& state, std::uint32_t index, std::uint32_t total, std::uint32_t recovered,
                              std::uint32_t failed, std::uint64_t recovered_records) {
  with_progress(state, [&](ArchiveProgress& p) {
    // `index` counts from zero and `current` from one: index 0 of 5 is shown as 1/5.
    p.batch_retry = BatchRetryProgress{index + 1, total, recovered, failed, recovered_records};
  });
}

void clear_batch_retry_progress(ArchiveState& state) {
  with_progress(state, [](ArchiveProgress& p) { p.batch_retry.reset(); });
}

}  // namespace tessaloom
