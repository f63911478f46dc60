#include "archive/archive_run.h"

#include <limits>
#include <optional>
#include <set>
#include <string>

#include "archive/error_text.h"
#include "archive/page_store.h"
#include "archive/run_support.h"
#include "archive/skip_probe.h"
#include "archive/skip_records.h"
#include "qlogin/login_state.h"
#include "qzone/feed.h"

namespace tessaloom {
namespace {

constexpr std::uint32_t kFirstPageTries = 3;
constexpr Millis kFirstPageWaitStep{3'000};

// Sets the progress record up for a new run; the run's writer claim is already held.
Status claim_progress(ArchiveState& archive) {
  std::optional<std::string_view> refusal;
  const bool usable = with_progress(archive, [&](ArchiveProgress& p) {
    if (p.status == ArchiveStatus::Running) {
      refusal = kArchiveAlreadyRunningText;
    } else {
      p = ArchiveProgress{};
      p.status = ArchiveStatus::Running;
      p.message = "正在准备归档…";
    }
  });
  if (!usable) return fail(std::string(kProgressLockBroken));
  if (refusal) return fail(std::string(*refusal));
  return ok_status();
}

// A failure before the page loop: the record ends `error`, the call is rejected with the text.
Failure end_before_loop(ArchiveState& archive, const std::string& error) {
  const std::string message = "归档失败：" + compact_error_text(error);
  with_progress(archive, [&](ArchiveProgress& p) {
    p.status = ArchiveStatus::Error;
    p.message = message;
    p.retry_at.reset();
  });
  return fail(error);
}

std::int64_t saturating_age(std::int64_t now, std::int64_t then) {
  std::int64_t age = 0;
  if (__builtin_sub_overflow(now, then, &age))
    return then < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return age;
}

// Up to three tries, counted as one page in the window; only page-bound errors are tried again.
Result<FeedPage> fetch_first_page(const ArchiveRunStates& run, const std::string& owner) {
  for (std::uint32_t attempt = 1;; ++attempt) {
    auto page = fetch_owner_feed_page(run.login, run.clock, owner, "1", std::nullopt, kFeedPageAttempts);
    if (page) return page;
    if (!is_skippable_page_error(page.error())) return page.failure();
    if (attempt == kFirstPageTries) return fail("第一页获取空间动态失败（已重试3次）：" + page.error());
    mark_first_page_retry(run.archive, page.error(), attempt);
    run.clock.sleep_for(kFirstPageWaitStep * attempt);
  }
}

struct RunPosition {
  std::optional<std::string> cursor;
  std::set<std::string> seen_cursors;
  bool restart_checkpoint = false;
};

// The page loop. Answers none at a normal end (cancel seen, or the feed's last page stored),
// otherwise the failure that ended it: a full request window is of kind RateLimited.
std::optional<Failure> archive_pages(const ArchiveRunStates& states, const std::string& owner,
                                     std::uint64_t interval_ms, RunPosition& run) {
  ArchiveState& archive = states.archive;
  while (true) {
    if (archive.cancel_requested.load()) return std::nullopt;
    auto limit = check_archive_rate_limit(states.store, states.clock, owner);
    if (!limit) return limit.failure();
    if (*limit) return rate_limit_failure(**limit);

    FeedPage page;
    std::optional<PendingSkip> pending;
    if (!run.cursor) {
      auto first = fetch_first_page(states, owner);
      if (!first) return first.failure();
      page = std::move(*first);
    } else {
      auto known = skip_known_position(states, owner, *run.cursor, interval_ms);
      if (!known) return known.failure();
      if (*known) {
        page = std::move((*known)->page);
        pending = std::move((*known)->skip);
      } else if (auto fetched =
                     fetch_owner_feed_page(states.login, states.clock, owner, "2", run.cursor, kFeedPageAttempts)) {
        page = std::move(*fetched);
      } else {
        auto skipped = skip_failed_page(states, owner, *run.cursor, fetched.error(), interval_ms);
        if (!skipped) return skipped.failure();
        page = std::move(skipped->page);
        pending = std::move(skipped->skip);
      }
    }

    std::optional<std::string> next_cursor;
    if (page.has_more && page.attach_info) {
      next_cursor = page.attach_info;
      if (!run.seen_cursors.insert(*next_cursor).second) return fail(std::string(kDuplicateCursorText));
    }
    if (pending)
      if (auto recorded = record_pending_skip(states.store, archive, states.clock, owner, *pending); !recorded)
        return recorded.failure();
    const nlohmann::json items(page.feeds);
    auto stored = store_feed_page(states.store, states.clock, owner, items, next_cursor, run.restart_checkpoint);
    if (!stored) return stored.failure();
    run.restart_checkpoint = false;
    auto unresolved = count_unresolved_skips(states.store, owner);
    if (!unresolved) return unresolved.failure();
    record_page_archived(archive, page.feeds.size(), *stored, *unresolved, pending.has_value());

    if (!next_cursor) return std::nullopt;
    run.cursor = std::move(next_cursor);
    // A cancel ends the pause at once; the loop's head then sees it.
    states.clock.sleep_for(page_pause(interval_ms, states.clock),
                           [&archive] { return archive.cancel_requested.load(); });
  }
}

Result<ArchiveProgress> run_claimed(const ArchiveRunStates& states, std::uint64_t interval_ms) {
  ArchiveState& archive = states.archive;
  auto credentials = qzone_credentials(states.login);
  if (!credentials) return end_before_loop(archive, credentials.error());
  const std::string owner = credentials->uin;

  auto unresolved = count_unresolved_skips(states.store, owner);
  if (!unresolved) return end_before_loop(archive, unresolved.error());
  set_skipped_count(archive, *unresolved);

  RunPosition run;
  auto checkpoint = load_archive_checkpoint(states.store, owner);
  if (!checkpoint) return end_before_loop(archive, checkpoint.error());
  if (*checkpoint) {
    const ArchiveCheckpoint& found = **checkpoint;
    if (saturating_age(unix_now_secs(states.clock), found.updated_at) >= kCheckpointFreshSecs) {
      mark_checkpoint_expired(archive);
      run.restart_checkpoint = true;
    } else {
      run.cursor = found.attach_info;
      run.seen_cursors.insert(found.attach_info);
      mark_resumed_from_checkpoint(archive, found.pages, found.fetched, found.saved);
    }
  }

  std::optional<Failure> error;
  try {
    error = archive_pages(states, owner, interval_ms, run);
  } catch (const std::exception& e) {
    // Never leave the record `running`: that would refuse every later run and deletion.
    mark_archive_failed(archive, e.what(), owner);
    throw;
  }
  if (error && error->kind == FailureKind::RateLimited) {
    mark_archive_rate_limited(archive, error->text);
  } else if (error) {
    mark_archive_failed(archive, error->text, owner);
  } else if (archive.cancel_requested.load()) {
    mark_archive_cancelled(archive);
  } else {
    mark_archive_completed(archive);
  }
  return archive_progress_snapshot(archive);
}

}  // namespace

Result<ArchiveProgress> start_feed_archive(const ArchiveRunStates& run, std::uint64_t interval_ms) {
  const std::uint64_t interval = clamp_interval_ms(interval_ms);
  // Held until the final record is read: no other run, batch retry or deletion meanwhile.
  const auto writer = claim_archive_writer(run.archive.writers, ArchiveWriter::Run);
  if (!writer) return writer.failure();
  if (auto claimed = claim_progress(run.archive); !claimed) return claimed.failure();
  // A cancel asked for before this point belongs to no run.
  run.archive.cancel_requested.store(false);
  return run_claimed(run, interval);
}

}  // namespace tessaloom
