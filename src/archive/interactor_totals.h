#pragma once
// Per owner and actor, the likes and comments others left on the owner's dynamics, kept beside
// the event rows so that the interactor list and ranking read one row per person instead of
// summing every event.
//
// archive_interactor_totals holds, for each (owner_uin, actor_uin) with at least one counted
// event (type 217, 2 or 311, an actor that is neither empty nor the owner):
//   likes, comments    the counted events of type 217, and of type 2 or 311;
//   last_at            the largest event_time, and last_at_rows the events at that time;
//   nickname           the greatest non-empty actor_name (NULL when there is none), and
//                      nickname_rows the events bearing it.
// Triggers on archive_feeds keep it exact in the statement that inserts, updates or deletes an
// event row, so every writer (ingest, deletion, clearing) keeps it in its own transaction. The
// row counts let a deletion tell when a largest value goes: only then is it read again from the
// actor's events.

#include "archive/connection_pool.h"
#include "lib/result.h"

namespace tessaloom {

// Creates the table and its triggers when missing and fills the table from the stored events
// (a file of an earlier version), in one transaction.
Status ensure_interactor_totals(ArchiveConnection& db);

}  // namespace tessaloom
