/*
 * Lists the people who liked or commented on the signed-in owner's dynamics: either all of them
 * with their last activity time, or a ranking of limited length. Both go through
 * run_grouped_query. It resolves the owner from the login before opening a connection, binds the
 * owner as ?1 and, when given, the limit as ?2. The JSON builders use ordered_json, so keys appear
 * in the order they are set.
 */
#include "archive/browse/interactors.h"

#include <algorithm>
#include <optional>

#include "archive/query.h"
#include "archive/row_columns.h"

namespace tessaloom {
namespace {

// Runs the grouped statement for the owner and turns every row into a record; the first row that
// cannot be read fails the whole answer.
template <class Row, class ReadRow>
Result<std::vector<Row>> run_grouped_query(const ArchiveStore& store, QLoginState& login, const char* sql,
                                           const QuerySteps& steps, std::optional<std::int64_t> limit,
                                           ReadRow read_row) {
  // A login failure returns before any connection is opened.
  auto credentials = qzone_credentials(login);
  if (!credentials) return credentials.failure();
  auto db = store.open();
  if (!db) return db.failure();
  // Only the ranking passes a limit; the full listing's statement has no ?2 and is bound with the
  // owner alone.
  if (limit) return query_rows<Row>(**db, sql, steps, read_row, credentials->uin, *limit);
  return query_rows<Row>(**db, sql, steps, read_row, credentials->uin);
}

}  // namespace

// Likes (217) and comments (2, 311) by anyone but the owner, one row per actor, from the totals
// the event rows keep up to date (archive/interactor_totals.h): the same figures as summing the
// owner's events by actor, without reading every event.
const char* const kInteractorsStatement =
    "SELECT actor_uin,COALESCE(nickname,actor_uin),likes+comments,likes,comments,last_at\n"
    "         FROM archive_interactor_totals WHERE owner_uin=?1\n"
    "         ORDER BY likes+comments DESC";

// Equal totals are ordered by most recent activity first, so LIMIT cuts at a fixed place. The full
// listing has no such rule, so equal totals there come in no fixed order.
const char* const kRankingStatement =
    "SELECT actor_uin,COALESCE(nickname,actor_uin),likes+comments,likes,comments\n"
    "         FROM archive_interactor_totals WHERE owner_uin=?1\n"
    "         ORDER BY likes+comments DESC,last_at DESC\n"
    "         LIMIT ?2";

// A limit of 0 becomes 1, and any value above kMaxRankingLimit becomes that maximum.
std::uint32_t effective_ranking_limit(std::uint32_t limit) {
  return std::clamp<std::uint32_t>(limit, 1, kMaxRankingLimit);
}

Result<std::vector<InteractorSummary>> list_interactors(const ArchiveStore& store, QLoginState& login) {
  return run_grouped_query<InteractorSummary>(store, login, kInteractorsStatement,
                                              {"准备联系人查询失败：", "查询联系人失败：", "读取联系人失败："},
                                              std::nullopt, [](RowReader& r) {
                                                // Column positions follow the SELECT: 0 uin, 1
                                                // nickname (or the uin when no nickname is stored),
                                                // 2 total, 3 likes, 4 comments, 5 last activity
                                                // time.
                                                InteractorSummary s;
                                                s.uin = r.text(0);
                                                s.nickname = r.text(1);
                                                s.total = clamped_count(r.integer(2));
                                                s.likes = clamped_count(r.integer(3));
                                                s.comments = clamped_count(r.integer(4));
                                                s.last_at = r.integer(5);
                                                return s;
                                              });
}

Result<std::vector<InteractionRankingEntry>> get_interaction_ranking(const ArchiveStore& store, QLoginState& login,
                                                                     std::uint32_t limit) {
  return run_grouped_query<InteractionRankingEntry>(
      store, login, kRankingStatement, {"准备互动排行榜查询失败：", "查询互动排行榜失败：", "读取互动排行榜失败："},
      static_cast<std::int64_t>(effective_ranking_limit(limit)), [](RowReader& r) {
        InteractionRankingEntry e;
        e.uin = r.text(0);
        e.nickname = r.text(1);
        e.interactions = clamped_count(r.integer(2));
        e.likes = clamped_count(r.integer(3));
        e.comments = clamped_count(r.integer(4));
        return e;
      });
}

nlohmann::ordered_json interactor_summary_json(const InteractorSummary& s) {
  nlohmann::ordered_json object;
  object["uin"] = s.uin;
  object["nickname"] = s.nickname;
  object["likes"] = s.likes;
  object["comments"] = s.comments;
  object["total"] = s.total;
  object["lastAt"] = s.last_at;
  return object;
}

nlohmann::ordered_json interaction_ranking_entry_json(const InteractionRankingEntry& e) {
  nlohmann::ordered_json object;
  object["uin"] = e.uin;
  object["nickname"] = e.nickname;
  object["interactions"] = e.interactions;
  object["likes"] = e.likes;
  object["comments"] = e.comments;
  return object;
}

}  // namespace tessaloom
