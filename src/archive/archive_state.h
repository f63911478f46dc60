#pragma once
// The archive task's shared state: the progress record the page polls, the writers' claim, the
// cancel flags, the picture and video copies being made, and the queue that limits picture
// downloads.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "archive/copies_in_progress.h"
#include "archive/writer_claim.h"
#include "lib/result.h"
#include "lib/slot_queue.h"

namespace tessaloom {

enum class ArchiveStatus { Idle, Running, Cancelled, Completed, Limited, Error };

std::string_view archive_status_word(ArchiveStatus status);

struct BatchRetryProgress {
  std::uint32_t current = 0;
  std::uint32_t total = 0;
  std::uint32_t recovered = 0;
  std::uint32_t failed = 0;
  std::uint64_t recovered_records = 0;
  bool operator==(const BatchRetryProgress&) const = default;
};

struct ArchiveProgress {
  ArchiveStatus status = ArchiveStatus::Idle;
  std::uint32_t pages = 0;
  std::uint64_t fetched = 0;
  std::uint64_t saved = 0;
  std::uint32_t skipped = 0;
  std::string message;
  std::optional<std::int64_t> retry_at;
  std::optional<BatchRetryProgress> batch_retry;
  bool operator==(const ArchiveProgress&) const = default;
};

inline constexpr std::string_view kProgressLockBroken = "归档状态锁已损坏";

struct ArchiveState {
  ArchiveState();

  // The progress record behind its lock. Use with_progress(); an exception that leaves the
  // lock while held marks it broken for the rest of the process.
  std::mutex progress_mutex;
  bool progress_broken = false;
  ArchiveProgress progress;

  // The picture and video loads under way. Declared before the queue: the loads waiting in it
  // are registered here until they go.
  CopiesInProgress copies;

  // At most four picture downloads at once; a load waiting for one holds no worker.
  SlotQueue image_download_queue{4};

  // Held by every writer of the archive for its whole operation.
  WriterClaims writers;

  std::atomic<bool> cancel_requested{false};
  std::atomic<bool> batch_retry_cancel_requested{false};
};

// Runs `change` on the record under the lock. Answers false, without running it, when the lock
// is broken. An exception thrown by `change` breaks the lock and propagates.
bool with_progress(ArchiveState& state, const std::function<void(ArchiveProgress&)>& change);

ArchiveProgress idle_archive_progress();
std::string serialize_archive_progress(const ArchiveProgress& progress);

Result<ArchiveProgress> archive_progress_snapshot(ArchiveState& state);
Status ensure_archive_idle(ArchiveState& state);
void cancel_feed_archive(ArchiveState& state);

// Setters: each holds the lock for its own duration; with a broken lock they change nothing.
void set_skipped_count(ArchiveState& state, std::uint32_t count);
void mark_page_skipped(ArchiveState& state, std::uint32_t count, std::uint32_t page_number);
void mark_first_page_retry(ArchiveState& state, std::string_view error, std::uint32_t attempt);
void record_page_archived(ArchiveState& state, std::uint64_t items_fetched, std::uint64_t items_saved,
                          std::uint32_t skipped_count, bool after_skip);
void mark_checkpoint_expired(ArchiveState& state);
void mark_resumed_from_checkpoint(ArchiveState& state, std::uint32_t pages, std::uint64_t fetched, std::uint64_t saved);
void mark_skip_probe_started(ArchiveState& state, std::int64_t offset);
void mark_skip_probe_narrowing(ArchiveState& state, std::int64_t offset);
void mark_archive_cancelled(ArchiveState& state);
void mark_archive_completed(ArchiveState& state);
void mark_archive_rate_limited(ArchiveState& state, std::string_view error);
void mark_archive_failed(ArchiveState& state, std::string_view error, std::string_view owner_uin);
void set_batch_retry_progress(ArchiveState& state, std::uint32_t index, std::uint32_t total, std::uint32_t recovered,
                              std::uint32_t failed, std::uint64_t recovered_records);
void clear_batch_retry_progress(ArchiveState& state);

}  // namespace tessaloom
