#include "archive/interactor_totals.h"

#include <string>
#include <vector>

#include "archive/query.h"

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

// ?1 owner, ?2 actor, ?3 type, ?4 time, ?5 name: one counted event added.
constexpr const char* kAddEvent =
    "INSERT INTO archive_interactor_totals (owner_uin,actor_uin,likes,comments,last_at,last_at_rows,nickname,nickname_rows) "
    "VALUES (?1,?2,?3=217,?3<>217,?4,1,NULLIF(?5,''),NULLIF(?5,'') IS NOT NULL) "
    "ON CONFLICT(owner_uin,actor_uin) DO UPDATE SET "
    "likes=likes+excluded.likes,comments=comments+excluded.comments,"
    "last_at=CASE WHEN excluded.last_at>last_at THEN excluded.last_at ELSE last_at END,"
    "last_at_rows=CASE WHEN excluded.last_at>last_at THEN 1 WHEN excluded.last_at=last_at THEN last_at_rows+1 "
    "ELSE last_at_rows END,"
    "nickname=CASE WHEN excluded.nickname IS NULL THEN nickname "
    "WHEN nickname IS NULL OR excluded.nickname>nickname THEN excluded.nickname ELSE nickname END,"
    "nickname_rows=CASE WHEN excluded.nickname IS NULL THEN nickname_rows "
    "WHEN nickname IS NULL OR excluded.nickname>nickname THEN 1 WHEN excluded.nickname=nickname THEN nickname_rows+1 "
    "ELSE nickname_rows END";

// The same parameters: one counted event taken out; settle() finishes the actor's row.
constexpr const char* kRemoveEvent =
    "UPDATE archive_interactor_totals SET likes=likes-(?3=217),comments=comments-(?3<>217),"
    "last_at_rows=last_at_rows-(?4=last_at),nickname_rows=nickname_rows-COALESCE(?5=nickname,0) "
    "WHERE owner_uin=?1 AND actor_uin=?2";

}  // namespace

// ?1 owner, ?2 the JSON array of dynamic ids: their counted events taken out, actor by actor. The
// joins run in the order written (dynamics by id, their events by cell, then the totals): the
// planner would otherwise walk all of the owner's events in actor order.
const char* const kTakeOutInteractorEventsStatement =
    "UPDATE archive_interactor_totals SET likes=likes-gone_likes,comments=comments-gone_comments,"
    "last_at_rows=last_at_rows-gone_at_last,nickname_rows=nickname_rows-gone_named "
    "FROM (SELECT f.actor_uin AS gone_actor,SUM(f.event_type=217) AS gone_likes,SUM(f.event_type<>217) AS gone_comments,"
    "SUM(f.event_time=t.last_at) AS gone_at_last,SUM(COALESCE(f.actor_name=t.nickname,0)) AS gone_named "
    "FROM archive_dynamics d CROSS JOIN archive_feeds f CROSS JOIN archive_interactor_totals t "
    "WHERE d.id IN (SELECT value FROM json_each(?2)) AND +d.owner_uin=?1 AND f.owner_uin=?1 AND f.cell_id=d.cell_id "
    "AND f.event_type IN (2,217,311) AND f.actor_uin<>'' AND f.actor_uin<>?1 "
    "AND t.owner_uin=f.owner_uin AND t.actor_uin=f.actor_uin GROUP BY f.actor_uin) "
    "WHERE owner_uin=?1 AND actor_uin=gone_actor";

namespace {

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

// The events of the totals row being updated.
constexpr const char* kRowEvents =
    " FROM archive_feeds f WHERE f.owner_uin=archive_interactor_totals.owner_uin "
    "AND f.actor_uin=archive_interactor_totals.actor_uin";

// After events were taken out of the rows `scope` selects: a row without events goes, and a
// largest time or name that no event bears any more is read again from the actor's remaining
// events. The latest time of a type is the last entry of its stretch of the actor index, found
// directly; the name is the index's last column, so the actor's entries are read, which is
// needed only when the last event bearing the largest name goes.
std::vector<std::string> settle_statements(const std::string& scope) {
  const auto latest_of = [](const char* type) {
    return std::string("(SELECT MAX(f.event_time)") + kRowEvents + " AND f.event_type=" + type + ")";
  };
  const std::string a = latest_of("2"), b = latest_of("217"), c = latest_of("311");
  // The largest of three values of which some may be missing.
  const std::string latest = "max(COALESCE(" + a + "," + b + "," + c + "),COALESCE(" + b + "," + c + "," + a +
                             "),COALESCE(" + c + "," + a + "," + b + "))";
  const std::string counted = std::string(kRowEvents) + " AND f.event_type IN (2,217,311)";
  const std::string time_gone = " WHERE " + scope + " AND last_at_rows<=0";
  const std::string name_gone = " WHERE " + scope + " AND nickname IS NOT NULL AND nickname_rows<=0";
  return {
      "DELETE FROM archive_interactor_totals WHERE " + scope + " AND likes+comments<=0",
      "UPDATE archive_interactor_totals SET last_at=" + latest + time_gone,
      "UPDATE archive_interactor_totals SET last_at_rows=(SELECT COUNT(*)" + counted +
          " AND f.event_time=archive_interactor_totals.last_at)" + time_gone,
      "UPDATE archive_interactor_totals SET nickname=(SELECT MAX(NULLIF(f.actor_name,''))" + counted + ")" + name_gone,
      "UPDATE archive_interactor_totals SET nickname_rows=(SELECT COUNT(*)" + counted +
          " AND f.actor_name=archive_interactor_totals.nickname)" + name_gone,
  };
}

const std::vector<std::string>& actor_settle_statements() {
  static const std::vector<std::string> statements = settle_statements("owner_uin=?1 AND actor_uin=?2");
  return statements;
}

const std::vector<std::string>& owner_settle_statements() {
  static const std::vector<std::string> statements = settle_statements("owner_uin=?1");
  return statements;
}

bool counts(const std::string& owner, const InteractorEvent& event) {
  return (event.event_type == 2 || event.event_type == 217 || event.event_type == 311) && event.actor_uin &&
         !event.actor_uin->empty() && *event.actor_uin != owner;
}

void run_event_statement(ArchiveConnection& db, const char* sql, const std::string& owner,
                         const InteractorEvent& event) {
  SQLite::Statement& statement = db.statement(sql);
  statement.bind(1, owner);
  statement.bind(2, *event.actor_uin);
  statement.bind(3, event.event_type);
  statement.bind(4, event.event_time);
  if (event.actor_name) statement.bind(5, *event.actor_name);
  statement.exec();
}

bool totals_present(ArchiveConnection& db) {
  SQLite::Statement& present =
      db.statement("SELECT COUNT(*) FROM sqlite_master WHERE name='archive_interactor_totals'");
  const bool found = present.executeStep() && present.getColumn(0).getInt64() == 1;
  present.tryReset();
  return found;
}

}  // namespace

Status ensure_interactor_totals(ArchiveConnection& db) {
  try {
    if (!totals_present(db)) {
      db.exec(kTotalsTable);
      db.exec(kFillTotals);
    }
  } catch (const std::exception& e) {
    return database_failure("建立互动统计失败：", e);
  }
  return ok_status();
}

void move_interactor_event(ArchiveConnection& db, const std::string& owner,
                           const std::optional<InteractorEvent>& before, const InteractorEvent& after) {
  if (before == after) return;
  const bool before_counts = before && counts(owner, *before);
  if (before_counts) run_event_statement(db, kRemoveEvent, owner, *before);
  if (counts(owner, after)) run_event_statement(db, kAddEvent, owner, after);
  if (!before_counts) return;
  for (const auto& sql : actor_settle_statements()) {
    SQLite::Statement& statement = db.statement(sql);
    statement.bind(1, owner);
    statement.bind(2, *before->actor_uin);
    statement.exec();
  }
}

void take_out_interactor_events(ArchiveConnection& db, const std::string& owner, const std::string& ids_json) {
  SQLite::Statement& statement = db.statement(kTakeOutInteractorEventsStatement);
  statement.bind(1, owner);
  statement.bind(2, ids_json);
  statement.exec();
}

void settle_interactor_totals(ArchiveConnection& db, const std::string& owner) {
  for (const auto& sql : owner_settle_statements()) {
    SQLite::Statement& statement = db.statement(sql);
    statement.bind(1, owner);
    statement.exec();
  }
}

}  // namespace tessaloom
