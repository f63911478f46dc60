#include "archive/interactor_totals.h"

#include <string>

#include "archive/database.h"

namespace tessaloom {
namespace {

constexpr const char* kTotalsTable =
    "CREATE TABLE IF NOT EXISTS archive_interactor_totals (\n"
    "  owner_uin TEXT NOT NULL,\n"
    "  actor_uin TEXT NOT NULL,\n"
    "  likes INTEGER NOT NULL,\n"
    "  comments INTEGER NOT NULL,\n"
    "  last_at INTEGER NOT NULL,\n"
    "  last_at_rows INTEGER NOT NULL,\n"
    "  nickname TEXT,\n"
    "  nickname_rows INTEGER NOT NULL,\n"
    "  PRIMARY KEY (owner_uin, actor_uin)\n"
    ") WITHOUT ROWID";

constexpr const char* kInsertTrigger = "archive_interactor_totals_insert";
constexpr const char* kUpdateTrigger = "archive_interactor_totals_update";
constexpr const char* kDeleteTrigger = "archive_interactor_totals_delete";

// Whether the event row `r` (NEW or OLD) counts: a like or comment by someone but the owner.
std::string counted(const std::string& r) {
  return "(" + r + ".event_type IN (2,217,311) AND " + r + ".actor_uin<>'' AND " + r + ".actor_uin<>" + r +
         ".owner_uin)";
}

std::string actor_key(const std::string& r) {
  return "owner_uin=" + r + ".owner_uin AND actor_uin=" + r + ".actor_uin";
}

// Adds the counted event `r` to its actor's totals.
std::string add_event(const std::string& r) {
  const std::string name = "NULLIF(" + r + ".actor_name,'')";
  return "INSERT INTO archive_interactor_totals "
         "(owner_uin,actor_uin,likes,comments,last_at,last_at_rows,nickname,nickname_rows) "
         "SELECT " + r + ".owner_uin," + r + ".actor_uin," + r + ".event_type=217," + r + ".event_type<>217," + r +
         ".event_time,1," + name + "," + name + " IS NOT NULL WHERE " + counted(r) +
         " ON CONFLICT(owner_uin,actor_uin) DO UPDATE SET "
         "likes=likes+excluded.likes,comments=comments+excluded.comments,"
         "last_at=CASE WHEN excluded.last_at>last_at THEN excluded.last_at ELSE last_at END,"
         "last_at_rows=CASE WHEN excluded.last_at>last_at THEN 1 "
         "WHEN excluded.last_at=last_at THEN last_at_rows+1 ELSE last_at_rows END,"
         "nickname=CASE WHEN excluded.nickname IS NULL THEN nickname "
         "WHEN nickname IS NULL OR excluded.nickname>nickname THEN excluded.nickname ELSE nickname END,"
         "nickname_rows=CASE WHEN excluded.nickname IS NULL THEN nickname_rows "
         "WHEN nickname IS NULL OR excluded.nickname>nickname THEN 1 "
         "WHEN excluded.nickname=nickname THEN nickname_rows+1 ELSE nickname_rows END;";
}

// Takes the counted event `r` out of its actor's totals; settle() finishes the actor's row.
std::string remove_event(const std::string& r) {
  return "UPDATE archive_interactor_totals SET "
         "likes=likes-(" + r + ".event_type=217),comments=comments-(" + r + ".event_type<>217),"
         "last_at_rows=last_at_rows-(" + r + ".event_time=last_at),"
         "nickname_rows=nickname_rows-COALESCE(" + r + ".actor_name=nickname,0) "
         "WHERE " + actor_key(r) + " AND " + counted(r) + ";";
}

// After events of the actor of `r` were taken out: a row without events goes, and a largest time
// or name that no event bears any more is read again from the actor's remaining events. The
// latest time of each type is the last entry of its stretch of the actor index; the name is the
// index's last column, so it is read from all the actor's entries, which is needed only when the
// last event bearing the largest name goes.
std::string settle(const std::string& r) {
  const std::string key = actor_key(r);
  const std::string events = " FROM archive_feeds WHERE " + key + " AND event_type IN (2,217,311)";
  const std::string type_latest = "SELECT MAX(event_time) AS t FROM archive_feeds WHERE " + key + " AND event_type=";
  const std::string latest = "SELECT MAX(t) FROM (" + type_latest + "2 UNION ALL " + type_latest + "217 UNION ALL " +
                             type_latest + "311)";
  const std::string time_gone = " WHERE " + key + " AND last_at_rows<=0;";
  const std::string name_gone = " WHERE " + key + " AND nickname IS NOT NULL AND nickname_rows<=0;";
  return "DELETE FROM archive_interactor_totals WHERE " + key + " AND likes+comments<=0;"
         "UPDATE archive_interactor_totals SET last_at=(" + latest + ")" + time_gone +
         "UPDATE archive_interactor_totals SET last_at_rows=(SELECT COUNT(*)" + events +
         " AND event_time=archive_interactor_totals.last_at)" + time_gone +
         "UPDATE archive_interactor_totals SET nickname=(SELECT MAX(NULLIF(actor_name,''))" + events + ")" + name_gone +
         "UPDATE archive_interactor_totals SET nickname_rows=(SELECT COUNT(*)" + events +
         " AND actor_name=archive_interactor_totals.nickname)" + name_gone;
}

std::string triggers() {
  const std::string changed =
      "(OLD.owner_uin IS NOT NEW.owner_uin OR OLD.actor_uin IS NOT NEW.actor_uin OR OLD.actor_name IS NOT NEW.actor_name"
      " OR OLD.event_type IS NOT NEW.event_type OR OLD.event_time IS NOT NEW.event_time)";
  return std::string("CREATE TRIGGER ") + kInsertTrigger + " AFTER INSERT ON archive_feeds WHEN " + counted("NEW") +
         " BEGIN " + add_event("NEW") + " END;"
         "CREATE TRIGGER " + kUpdateTrigger +
         " AFTER UPDATE OF owner_uin,actor_uin,actor_name,event_type,event_time ON archive_feeds WHEN (" +
         counted("OLD") + " OR " + counted("NEW") + ") AND " + changed + " BEGIN " + remove_event("OLD") +
         add_event("NEW") + settle("OLD") + " END;"
         // A row whose actor has no totals (the owner's are deleted first when clearing) costs one look-up.
         "CREATE TRIGGER " + kDeleteTrigger + " AFTER DELETE ON archive_feeds WHEN " + counted("OLD") +
         " AND EXISTS (SELECT 1 FROM archive_interactor_totals WHERE " + actor_key("OLD") + ") BEGIN " +
         remove_event("OLD") + settle("OLD") + " END;";
}

// The totals of every owner's stored events, summed once from the actor index.
constexpr const char* kFillTotals =
    "DELETE FROM archive_interactor_totals;"
    "INSERT INTO archive_interactor_totals "
    "(owner_uin,actor_uin,likes,comments,last_at,last_at_rows,nickname,nickname_rows) "
    "SELECT owner_uin,actor_uin,SUM(event_type=217),SUM(event_type<>217),MAX(event_time),0,MAX(NULLIF(actor_name,'')),0 "
    "FROM archive_feeds WHERE event_type IN (2,217,311) AND actor_uin<>'' AND actor_uin<>owner_uin "
    "GROUP BY owner_uin,actor_uin;"
    "UPDATE archive_interactor_totals SET "
    "last_at_rows=(SELECT COUNT(*) FROM archive_feeds f WHERE f.owner_uin=archive_interactor_totals.owner_uin "
    "AND f.actor_uin=archive_interactor_totals.actor_uin AND f.event_type IN (2,217,311) "
    "AND f.event_time=archive_interactor_totals.last_at),"
    "nickname_rows=(SELECT COUNT(*) FROM archive_feeds f WHERE f.owner_uin=archive_interactor_totals.owner_uin "
    "AND f.actor_uin=archive_interactor_totals.actor_uin AND f.event_type IN (2,217,311) "
    "AND f.actor_name=archive_interactor_totals.nickname);";

bool totals_present(ArchiveConnection& db) {
  SQLite::Statement& present = db.statement(
      std::string("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('archive_interactor_totals','") + kInsertTrigger +
      "','" + kUpdateTrigger + "','" + kDeleteTrigger + "')");
  const bool all = present.executeStep() && present.getColumn(0).getInt64() == 4;
  present.tryReset();
  return all;
}

}  // namespace

Status ensure_interactor_totals(ArchiveConnection& db) {
  const std::string failure = "建立互动统计失败：";
  try {
    if (totals_present(db)) return ok_status();
  } catch (const std::exception& e) {
    return fail(failure + database_error_text(e));
  }
  // Written while no other connection writes, so that no event slips in between the sum and the
  // triggers; another connection may have done it meanwhile.
  if (auto begun = begin_transaction(db, failure, true); !begun) return begun;
  try {
    if (!totals_present(db)) {
      db.exec(kTotalsTable);
      db.exec(std::string("DROP TRIGGER IF EXISTS ") + kInsertTrigger + "; DROP TRIGGER IF EXISTS " + kUpdateTrigger +
              "; DROP TRIGGER IF EXISTS " + kDeleteTrigger + ";");
      db.exec(triggers());
      db.exec(kFillTotals);
    }
  } catch (const std::exception& e) {
    rollback_if_open(db);
    return fail(failure + database_error_text(e));
  }
  return commit_transaction(db, failure);
}

}  // namespace tessaloom
