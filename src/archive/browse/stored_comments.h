#pragma once
// A dynamic's likes and comments, rebuilt from its event rows in archive_feeds.
//
// A comment event row stores the post's whole comment block (`comments_json`, Qzone's
// cell_comment) beside the plain columns of the event. Its `main_comment` is the comment the row
// is about; replies come from that comment, from the same comment's entry in the block's
// `comments` list and, when Qzone only told us through the event itself, from the row's actor and
// summary. Several rows repeat the same comment; they merge into one entry.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

#include "archive/browse/records.h"
#include "lib/result.h"

namespace tessaloom {

// ?1 = the dynamic's owner_uin, ?2 = its cell_id; oldest event first. Without statistics SQLite
// would rather walk every event of the owner in time order than sort one dynamic's comments, so
// the comment statement names the dynamic's index.
inline constexpr const char* kCommentStatement =
    "SELECT comments_json,actor_uin,actor_name,event_summary,event_time\n"
    "FROM archive_feeds INDEXED BY idx_archive_feeds_dynamic_events\n"
    "WHERE owner_uin=?1 AND cell_id=?2 AND event_type IN (2,311) ORDER BY event_time ASC";
inline constexpr const char* kLikeStatement =
    "SELECT actor_uin,actor_name FROM archive_feeds\n"
    "WHERE owner_uin=?1 AND cell_id=?2 AND event_type=217 ORDER BY event_time ASC";

// The content of a comment that neither its block nor its row gives.
inline constexpr std::string_view kCommentedText = "评论了这条动态";

// One comment event row as one comment with its replies (replies not yet sorted).
ArchivedComment comment_from_event_row(std::optional<std::string_view> comments_json, const OptionalText& actor_uin,
                                       const OptionalText& actor_name, const OptionalText& event_summary,
                                       std::int64_t event_time);
// One stored reply object; none when it has no content.
std::optional<ArchivedCommentReply> reply_from_json(const nlohmann::json& reply);
// The reply that a reply by `actor_uin` at `event_time` answers: the latest reply by someone
// else that is not later than `event_time` (the last in the list among equal times), or none.
std::optional<ArchivedCommentReply> reply_target(const std::vector<ArchivedCommentReply>& replies,
                                                 std::string_view actor_uin, std::int64_t event_time);
// Merges `comment` into the first comment of `list` that it repeats (same comment id, or same
// uin, content and time), adding only its new replies; otherwise appends it. Either way the
// replies of the comment that holds them end up stably sorted by time.
void add_comment(std::vector<ArchivedComment>& list, ArchivedComment comment);

// The readable rows of a bound comment statement, merged; a failing step ends the list there.
std::vector<ArchivedComment> collect_dynamic_comments(SQLite::Statement& comments);
// The readable rows of a bound like statement, in order, none merged.
std::vector<ArchivedLike> collect_dynamic_likes(SQLite::Statement& likes);

// Binds an event statement for one dynamic (after a reset); the failure is the database's text.
Status bind_dynamic_events(SQLite::Statement& statement, const ArchivedDynamic& dynamic);

// The error texts of a command for its event statement: preparing it, binding it.
struct EventQueryErrors {
  std::string_view prepare_failed;
  std::string_view bind_failed;
};
inline constexpr EventQueryErrors kCommentQueryErrors{"准备评论查询失败：", "查询动态评论失败："};
inline constexpr EventQueryErrors kLikeQueryErrors{"准备点赞查询失败：", "查询点赞用户失败："};

// Prepares the comment (like) statement once, then sets every dynamic's comments (likes) from its
// rows. A failure to prepare or bind is the matching text of `errors` + the database's text.
Status fill_dynamic_comments(SQLite::Database& db, std::span<ArchivedDynamic> dynamics,
                             const EventQueryErrors& errors = kCommentQueryErrors);
Status fill_dynamic_likes(SQLite::Database& db, std::span<ArchivedDynamic> dynamics,
                          const EventQueryErrors& errors = kLikeQueryErrors);

}  // namespace tessaloom
