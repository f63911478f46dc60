/*
 * Handles feed positions that fail on their own. skip_failed_page records the failing cursor as an
 * unresolved skip under the next page number before it probes, so the position is kept even when
 * no later page is found; skip_known_position finds an already recorded skip by the cursor's
 * offset and base time and probes from its stored advance. probe_skipped_position moves the
 * failing cursor forward by the offsets of skip_probe_offsets until a page reads, then halves the
 * gap down to the smallest advance that still reads. Every probe passes the rate-limit check and
 * fetches through fetch_owner_feed_page, and both steps hand back a PendingSkip that
 * record_pending_skip writes later.
 */
#include "archive/skip_probe.h"

#include <algorithm>
#include <limits>

#include "archive/archive_state.h"
#include "archive/error_text.h"
#include "archive/feed_cursor.h"
#include "archive/page_store.h"
#include "archive/run_support.h"
#include "archive/skip_records.h"
#include "qlogin/login_state.h"

namespace tessaloom {
namespace {

// Passed as the refresh type of every probe request.
constexpr std::string_view kLaterPage = "2";
// The highest offset a probe search may start from; the give-up text names the same bound.
constexpr std::int64_t kLastProbeOffset = 4096;

// The number the next stored page will get: pages + 1, staying at the largest value.
Result<std::uint32_t> next_page_number(ArchiveState& archive) {
  // Example: with 7 pages stored the next page is 8; at the largest uint32 value the number stays
  // there instead of wrapping to 0. When with_progress answers false the progress could not be
  // read and the lock-broken text is returned.
  std::uint32_t pages = 0;
  if (!with_progress(archive, [&](ArchiveProgress& p) { pages = p.pages; }))
    return fail(std::string(kProgressLockBroken));
  return pages == std::numeric_limits<std::uint32_t>::max() ? pages : pages + 1;
}

// No stop check is passed, so the pause runs its whole length; page_pause derives that length from
// the interval and the clock.
void pause(Clock& clock, std::uint64_t interval_ms) { clock.sleep_for(page_pause(interval_ms, clock)); }

// One probe: counted in the window, then one request at the failing cursor moved by `offset`.
// A fetch failure is handed back as the inner error so the caller can tell it apart.
Result<Result<FeedPage>> probe_once(const ArchiveRunStates& run, const std::string& owner,
                                    std::string_view failing_cursor, std::int64_t offset, std::string& probe_cursor) {
  // The rate-limit check comes before the request so every probe counts in the owner's window; a
  // check that cannot run and a limit that is reached are both outer failures.
  auto limit = check_archive_rate_limit(run.store, run.clock, owner);
  if (!limit) return limit.failure();
  if (*limit) return rate_limit_failure(**limit);
  // A cursor that cannot be moved is an outer failure, which stops the whole search.
  auto cursor = cursor_with_skipped_offset(failing_cursor, offset);
  if (!cursor) return cursor.failure();
  // Set before the fetch so that, when the inner result succeeds, the caller holds the cursor that
  // produced the page.
  probe_cursor = *cursor;
  // One attempt per probe; the fetch's own failure becomes the inner error for the caller to
  // classify.
  return fetch_owner_feed_page(run.login, run.clock, owner, kLaterPage, probe_cursor, 1);
}

SkippedPage skipped_page(ProbeResult found, const std::string& cursor, const FeedCursorPosition& position,
                         std::string error) {
  // The failing cursor with its parsed offset and base time, the resume cursor and advance from
  // the probe, and the error text to be stored.
  PendingSkip skip{cursor, std::move(found.cursor), position.offset, position.basetime, found.offset, std::move(error)};
  return SkippedPage{std::move(found.page), std::move(skip)};
}

}  // namespace

Result<FeedPage> fetch_owner_feed_page(QLoginState& login, Clock& clock, const std::string& owner,
                                       std::string_view refresh_type, const std::optional<std::string>& cursor,
                                       std::uint32_t attempts) {
  // One read serves the check and the request: a sign-in as another account after it cannot
  // slip that account's page into this owner's archive.
  auto credentials = qzone_credentials(login);
  if (!credentials) return credentials.failure();
  if (credentials->uin != owner) return fail(std::string(kOwnerChangedText));
  return fetch_feed_page(login, clock, *credentials, refresh_type, cursor, attempts);
}

Result<ProbeResult> probe_skipped_position(const ArchiveRunStates& run, const std::string& owner,
                                           std::string_view failing_cursor, std::int64_t start_offset,
                                           std::uint64_t interval_ms) {
  // Example: a start offset of 0 becomes 1, and 10000 becomes 4096.
  const std::int64_t start = std::clamp<std::int64_t>(start_offset, 1, kLastProbeOffset);
  // When no forward probe fails, the narrowing range begins at `start`.
  std::int64_t last_failed = start - 1;
  std::string last_error;
  std::optional<ProbeResult> best;

  for (std::int64_t offset : skip_probe_offsets(start)) {
    mark_skip_probe_started(run.archive, offset);
    std::string cursor;
    auto probe = probe_once(run, owner, failing_cursor, offset, cursor);
    // Outer failures (rate limit, cursor) stop the search at once, unlike skippable fetch errors.
    if (!probe) return probe.failure();
    // The first offset that reads ends the forward search, without a pause.
    if (*probe) {
      best = ProbeResult{std::move(**probe), std::move(cursor), offset};
      break;
    }
    // A fetch error that is not skippable is returned unchanged; skippable ones only move the last
    // failed offset forward.
    if (!is_skippable_page_error(probe->error())) return probe->failure();
    last_error = probe->error();
    last_failed = offset;
    // A pause follows every failed forward probe, spacing the requests by the page interval.
    pause(run.clock, interval_ms);
  }
  // When no offset reads, the failing position stays recorded and the message carries the last
  // fetch error in compact form.
  if (!best)
    return fail("异常位置已保存到待重试列表，但向后探测至偏移 +4096 后仍无法取得下一页：" +
                compact_error_text(last_error));

  // Searches only strictly between the last failed and the first working offset. Example: last
  // failed 8, found 16 gives 9..15; 12 reads, so best is 12 and the range is 9..11; 10 fails,
  // range 11..11; 11 reads, best is 11 and the loop ends with advance 11.
  std::int64_t lower = last_failed + 1;
  std::int64_t upper = best->offset - 1;
  while (lower <= upper) {
    // Lower plus half the gap, so the sum cannot overflow.
    const std::int64_t middle = lower + (upper - lower) / 2;
    mark_skip_probe_narrowing(run.archive, middle);
    std::string cursor;
    auto probe = probe_once(run, owner, failing_cursor, middle, cursor);
    if (!probe) return probe.failure();
    if (*probe) {
      best = ProbeResult{std::move(**probe), std::move(cursor), middle};
      upper = middle - 1;
    } else {
      // Non-skippable errors end the narrowing just as they end the forward search; `best` keeps
      // the smallest offset that has read so far.
      if (!is_skippable_page_error(probe->error())) return probe->failure();
      lower = middle + 1;
    }
    pause(run.clock, interval_ms);
  }
  return std::move(*best);
}

Result<std::optional<SkippedPage>> skip_known_position(const ArchiveRunStates& run, const std::string& owner,
                                                       const std::string& cursor, std::uint64_t interval_ms) {
  // An unreadable cursor is not an error here: the caller then fetches the page as usual.
  auto position = parse_feed_cursor(cursor);
  if (!position) return std::optional<SkippedPage>();
  // Matched by the cursor's offset and base time, the same key the upsert's conflict clause uses.
  auto known = find_unresolved_skip(run.store, owner, position->offset, position->basetime);
  if (!known) return known.failure();
  if (!*known) return std::optional<SkippedPage>();
  auto& [advance, stored_error] = **known;
  // The stored advance becomes the start offset, which the probe clamps to 1..4096.
  auto found = probe_skipped_position(run, owner, cursor, advance, interval_ms);
  if (!found) return found.failure();
  // The stored error text is kept, as no fetch of the failing page happened in this step.
  return std::optional(skipped_page(std::move(*found), cursor, *position, std::move(stored_error)));
}

Result<SkippedPage> skip_failed_page(const ArchiveRunStates& run, const std::string& owner, const std::string& cursor,
                                     const std::string& error, std::uint64_t interval_ms) {
  // An error that is not skippable is returned as it is, and nothing is recorded.
  if (!is_skippable_page_error(error)) return fail(error);
  auto position = parse_feed_cursor(cursor);
  // The original error comes first, followed by the reason the cursor could not be read.
  if (!position) return fail(error + "；且无法自动跳过该页：" + position.error());
  auto page_number = next_page_number(run.archive);
  if (!page_number) return page_number.failure();
  // Until probing finds a page, the record points back at its own cursor with advance 0, so the
  // position is saved even if the search gives up; record_pending_skip rewrites it later.
  const SkipRecord record{cursor, cursor, *page_number, position->offset, position->basetime, 0, error};
  if (auto written = upsert_skip_record(run.store, run.clock, owner, record); !written) return written.failure();
  auto unresolved = count_unresolved_skips(run.store, owner);
  if (!unresolved) return unresolved.failure();
  // Progress learns the new count of unresolved skips and the page number this skip was filed
  // under.
  mark_page_skipped(run.archive, *unresolved, *page_number);

  // A fresh failure is probed from offset 1, the nearest later position.
  auto found = probe_skipped_position(run, owner, cursor, 1, interval_ms);
  if (!found) return found.failure();
  return skipped_page(std::move(*found), cursor, *position, error);
}

Status record_pending_skip(const ArchiveStore& store, ArchiveState& archive, const Clock& clock,
                           const std::string& owner, const PendingSkip& skip) {
  // The page number is read again here, so the row names the number the found page will get when
  // this runs before that page is stored.
  auto page_number = next_page_number(archive);
  if (!page_number) return page_number.failure();
  return upsert_skip_record(store, clock, owner,
                            SkipRecord{skip.cursor, skip.resume_cursor, *page_number, skip.cursor_offset,
                                       skip.base_time, skip.offset_advance, skip.error});
}

}  // namespace tessaloom
