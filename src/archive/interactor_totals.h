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
// The row counts tell a deletion when a largest value goes: only then is it read again from the
// actor's events.
//
// Whoever writes or deletes event rows keeps the totals exact in the same transaction: the
// ingest moves each row it writes with move_interactor_event, the deletion of dynamics takes
// their events out with take_out_interactor_events before deleting them and settles the totals
// after, and clearing an owner deletes the owner's totals.

#include <cstdint>
#include <optional>
#include <string>

#include "archive/connection_pool.h"
#include "lib/result.h"

namespace tessaloom {

// What the totals read of one event row.
struct InteractorEvent {
  std::optional<std::string> actor_uin;
  std::optional<std::string> actor_name;
  std::int64_t event_type = 0;
  std::int64_t event_time = 0;
  bool operator==(const InteractorEvent&) const = default;
};

// Creates the table when missing and fills it from the stored events (a file of an earlier
// version), inside the caller's write transaction, so that no event is stored between the sum and
// the table.
Status ensure_interactor_totals(ArchiveConnection& db);

// The owner's event row as it was before a write (none: the row is new) and as it is after it.
// Throws the database's exception.
void move_interactor_event(ArchiveConnection& db, const std::string& owner,
                           const std::optional<InteractorEvent>& before, const InteractorEvent& after);

// Takes out of the owner's totals the events of the owner's dynamics whose ids are in the JSON
// array `ids_json`, before those events are deleted. Throws the database's exception.
extern const char* const kTakeOutInteractorEventsStatement;
void take_out_interactor_events(ArchiveConnection& db, const std::string& owner, const std::string& ids_json);
// After those events are deleted: drops the owner's people left without events and reads again
// the latest time or largest name that no remaining event bears. Throws the database's exception.
void settle_interactor_totals(ArchiveConnection& db, const std::string& owner);

}  // namespace tessaloom
