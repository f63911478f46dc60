#pragma once
// An archived dynamic as it crosses to the page: the post of an `archive_dynamics` row with its
// media addresses, and the likes and merged comments rebuilt from its `archive_feeds` events.
//
// JSON form: compact, every member present in the declared order, a missing text as null, an
// empty list as []. Texts are written as stored; bytes that are not UTF-8 become U+FFFD.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

#include "archive/query.h"
#include "lib/result.h"

namespace tessaloom {

using OptionalText = std::optional<std::string>;

struct ArchivedLike {
  OptionalText uin;
  OptionalText nickname;
  bool operator==(const ArchivedLike&) const = default;
};

struct ArchivedCommentReply {
  OptionalText uin;
  OptionalText nickname;
  OptionalText reply_to_uin;
  OptionalText reply_to_nickname;
  std::string content;
  std::int64_t created_at = 0;
  bool operator==(const ArchivedCommentReply&) const = default;
};

struct ArchivedComment {
  OptionalText uin;
  OptionalText nickname;
  std::string content;
  std::int64_t created_at = 0;
  std::vector<ArchivedCommentReply> replies;
  OptionalText comment_id;  // Qzone's id, used only to merge repeated comments; not written
  bool operator==(const ArchivedComment&) const = default;
};

struct ArchivedDynamic {
  std::int64_t id = 0;
  std::string owner_uin;  // binds the event queries; not written
  std::string cell_id;
  std::int64_t published_at = 0;
  OptionalText content;
  OptionalText author_uin;
  OptionalText author_name;
  std::vector<std::string> picture_urls;
  OptionalText video_url;  // the first of video_urls
  std::vector<std::string> video_urls;
  OptionalText video_cover_url;
  std::int64_t like_count = 0;     // like event rows
  std::int64_t comment_count = 0;  // comment event rows, before merging
  std::vector<ArchivedLike> likes;
  std::vector<ArchivedComment> comments;
  bool operator==(const ArchivedDynamic&) const = default;
};

// The event types of archive_feeds that count as interactions.
inline constexpr std::int64_t kLikeEventType = 217;
inline constexpr std::int64_t kCommentEventType = 2;
inline constexpr std::int64_t kCommentReplyEventType = 311;

// The eleven columns every dynamics query selects, in the order archived_dynamic_from_row reads
// them; `d` is archive_dynamics. The counts are the like and comment event rows of the dynamic.
inline constexpr const char* kDynamicColumns =
    "SELECT d.id,d.owner_uin,d.cell_id,d.published_at,d.content,d.author_uin,d.author_name,d.pictures_json,d.video_json,\n"
    "(SELECT COUNT(*) FROM archive_feeds f WHERE f.owner_uin=d.owner_uin AND f.cell_id=d.cell_id AND f.event_type=217),\n"
    "(SELECT COUNT(*) FROM archive_feeds f WHERE f.owner_uin=d.owner_uin AND f.cell_id=d.cell_id AND f.event_type IN (2,311))\n";

// The current row of a dynamics query: `id`, `published_at` and the two counts as integers,
// `owner_uin` and `cell_id` as texts, the other five as text or NULL. `likes` and `comments` are
// left empty. A value of another type is an error of the row, with the column's description.
Result<ArchivedDynamic> archived_dynamic_from_row(const SQLite::Statement& row);
// The same through the reader of a query's row, which keeps the row's failure.
ArchivedDynamic read_archived_dynamic(RowReader& row);
// The addresses from the two stored media blocks.
void set_dynamic_media(ArchivedDynamic& dynamic, std::optional<std::string_view> pictures_json,
                       std::optional<std::string_view> video_json);

// A text, or null.
nlohmann::ordered_json optional_text_json(const OptionalText& text);
// The JSON forms of the records, written directly as compact text (a page holds thousands of
// comments and likes): members in the declared order, as compact_json_text would write them.
std::string archived_dynamic_text(const ArchivedDynamic& dynamic);
std::string archived_dynamics_text(const std::vector<ArchivedDynamic>& dynamics);

}  // namespace tessaloom
