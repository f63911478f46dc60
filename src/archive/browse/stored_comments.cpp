/*
 * Rebuilds a dynamic's comments and likes from its archived event rows. collect_dynamic_comments
 * steps a bound comment statement and turns each row into one comment with comment_from_event_row.
 * That function scans the stored comment block with a streaming JsonReader instead of building a
 * json document. CommentMerge then folds repeats of a comment into the first one, with replies
 * deduplicated and kept in time order. fill_dynamic_comments and fill_dynamic_likes prepare one
 * statement and rebind it for each dynamic through bind_dynamic_events, while add_comment and
 * reply_from_json do the same merging and reply reading over a plain list and a built document.
 */
#include "archive/browse/stored_comments.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "archive/json_text.h"
#include "archive/query.h"
#include "archive/row_columns.h"
#include "lib/json_reader.h"

namespace tessaloom {
namespace {

using nlohmann::json;

// The first text of a chain of pointers.
OptionalText first_text(const json& object, std::initializer_list<std::string_view> pointers) {
  // The first pointer that yields text wins: with {"/user/uin", "/replyuser/uin"} the replyuser's
  // uin is used only when the user gives none.
  for (std::string_view pointer : pointers)
    if (auto text = json_pointer_text(object, pointer)) return text;
  return std::nullopt;
}

std::optional<std::int64_t> integer_member(const json& object, const char* key) {
  // Guards the look-up, so an array or scalar reply yields none for its members.
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  return found == object.end() ? std::nullopt : json_integer(&*found);
}

// Replies are the same when their author, content and time are.
struct OwnedReplyKey {
  OptionalText uin;
  std::string content;
  std::int64_t created_at;
  // The key copies its three fields because CommentMerge::add builds it from a reply and then
  // moves that reply into the list.
  explicit OwnedReplyKey(const ArchivedCommentReply& r) : uin(r.uin), content(r.content), created_at(r.created_at) {}
  bool operator==(const OwnedReplyKey&) const = default;
};

struct ReplyKeyHash {
  std::size_t operator()(const OwnedReplyKey& k) const {
    // Combines the three hashes with factor 31; an absent uin adds the constant 7, and operator==
    // still tells apart keys whose hashes collide.
    std::size_t h = std::hash<std::string>{}(k.content);
    h = h * 31 + std::hash<std::int64_t>{}(k.created_at);
    return h * 31 + (k.uin ? std::hash<std::string>{}(*k.uin) : 7);
  }
};

// The same test as OwnedReplyKey's equality, for the linear scans that have no key set.
bool same_reply(const ArchivedCommentReply& a, const ArchivedCommentReply& b) {
  return a.created_at == b.created_at && a.uin == b.uin && a.content == b.content;
}

bool holds_reply(const std::vector<ArchivedCommentReply>& replies, const ArchivedCommentReply& reply) {
  return std::any_of(replies.begin(), replies.end(), [&](const auto& r) { return same_reply(r, reply); });
}

// Whether `comment` repeats `earlier`: both carry the same comment id, or the same author, content
// and time.
bool repeats(const ArchivedComment& earlier, const ArchivedComment& comment) {
  // An id decides only when both sides have one; otherwise author, content and time decide, so a
  // comment without an id can still repeat one that has an id.
  if (earlier.comment_id && comment.comment_id && *earlier.comment_id == *comment.comment_id) return true;
  return earlier.created_at == comment.created_at && earlier.uin == comment.uin && earlier.content == comment.content;
}

bool earlier_reply(const ArchivedCommentReply& a, const ArchivedCommentReply& b) { return a.created_at < b.created_at; }

// Replies [0, sorted_prefix) are in time order already; puts the whole list in time order, equal
// times keeping their list order (the result of a stable sort of the whole list).
void sort_replies(std::vector<ArchivedCommentReply>& replies, std::size_t sorted_prefix = 0) {
  // Only the new suffix is sorted, and then the two sorted runs are merged. inplace_merge is
  // stable and puts equal elements of the first run first. Example: prefix times [1,3] with
  // appended [3,2] become [1,2,3(old),3(new)].
  const auto middle = replies.begin() + static_cast<std::ptrdiff_t>(sorted_prefix);
  std::stable_sort(middle, replies.end(), earlier_reply);
  std::inplace_merge(replies.begin(), middle, replies.end(), earlier_reply);
}

// The comments of one dynamic while its rows are merged: add_comment with look-ups by comment id
// and by (author, content, time), so that thousands of rows merge in linear time.
class CommentMerge {
 public:
  void add(ArchivedComment comment) {
    // The current size doubles as "not found" and as the index a new comment will get.
    const std::size_t none = comments_.size();
    std::size_t target = none;
    if (comment.comment_id) {
      if (auto found = by_id_.find(*comment.comment_id); found != by_id_.end()) target = found->second;
    }
    const CommentKey key{comment.uin, comment.content, comment.created_at};
    // When the id and the text keys point at different comments, the smaller index wins, which is
    // the first repeat in list order, the same one add_comment would pick.
    if (auto found = by_text_.find(key); found != by_text_.end()) target = std::min(target, found->second);

    if (target == none) {
      // A new comment registers under both keys, and reply_keys_ grows in step so the indices of
      // the two vectors match.
      sort_replies(comment.replies);
      if (comment.comment_id) by_id_.emplace(*comment.comment_id, none);
      by_text_.emplace(key, none);
      comments_.push_back(std::move(comment));
      reply_keys_.emplace_back();
      return;
    }
    ArchivedComment& earlier = comments_[target];
    auto& keys = reply_keys_[target];
    // Built on the first merge into this comment, so a comment that is never repeated never hashes
    // its replies.
    if (keys.empty())
      for (const auto& reply : earlier.replies) keys.emplace(reply);
    // The replies up to here are already in time order: the sorted prefix for sort_replies.
    const std::size_t sorted = earlier.replies.size();
    for (auto& reply : comment.replies)
      if (keys.emplace(reply).second) earlier.replies.push_back(std::move(reply));
    sort_replies(earlier.replies, sorted);
  }

  // Callable only on an rvalue (std::move(merge).take()), leaving the merge's list moved-from.
  std::vector<ArchivedComment> take() && { return std::move(comments_); }

 private:
  struct CommentKey {
    OptionalText uin;
    std::string content;
    std::int64_t created_at;
    bool operator==(const CommentKey&) const = default;
  };
  struct CommentKeyHash {
    std::size_t operator()(const CommentKey& k) const {
      std::size_t h = std::hash<std::string>{}(k.content);
      h = h * 31 + std::hash<std::int64_t>{}(k.created_at);
      return h * 31 + (k.uin ? std::hash<std::string>{}(*k.uin) : 7);
    }
  };

  std::vector<ArchivedComment> comments_;
  // Each map keeps the index of the first comment with that key; emplace never replaces an entry,
  // and merged comments add no keys.
  std::unordered_map<std::string, std::size_t> by_id_;
  std::unordered_map<CommentKey, std::size_t, CommentKeyHash> by_text_;
  // The reply keys of each comment, filled when a later row first merges into it.
  std::vector<std::unordered_set<OwnedReplyKey, ReplyKeyHash>> reply_keys_;
};

// The comment block is read in one pass without building the document (a page of dynamics
// reads hundreds of them): the main comment, and of the listed comments only their ids and the
// text of their replies, read again for the one entry that matters. Each function takes the same
// members as the pointer reading of reply_from_json and comment_from_event_row, the last of
// repeated keys winning.

struct UserTexts {
  OptionalText uin;
  OptionalText nickname;
};

UserTexts read_user(JsonReader& reader) {
  UserTexts user;
  reader.read_object([&](std::string_view key) {
    if (key == "uin") user.uin = read_json_text(reader);
    else if (key == "nickname") user.nickname = read_json_text(reader);
  });
  return user;
}

std::optional<ArchivedCommentReply> read_reply(JsonReader& reader) {
  OptionalText content;
  UserTexts user, replyuser, targetuser, target;
  std::optional<std::int64_t> date;
  reader.read_object([&](std::string_view key) {
    if (key == "content") content = read_json_text(reader);
    else if (key == "user") user = read_user(reader);
    else if (key == "replyuser") replyuser = read_user(reader);
    else if (key == "targetuser") targetuser = read_user(reader);
    else if (key == "target") target = read_user(reader);
    else if (key == "date") date = read_json_integer(reader);
  });
  // A reply without content is dropped, as in reply_from_json.
  if (!content) return std::nullopt;
  ArchivedCommentReply out;
  out.content = std::move(*content);
  // The fallbacks follow reply_from_json's pointer chains: a reply whose only user object is
  // replyuser {uin: "5"} gets uin "5" and reply_to_uin "5". A missing date gives 0.
  out.uin = user.uin ? user.uin : replyuser.uin;
  out.nickname = user.nickname ? user.nickname : replyuser.nickname;
  out.reply_to_uin = replyuser.uin ? replyuser.uin : targetuser.uin ? targetuser.uin : target.uin;
  out.reply_to_nickname = replyuser.nickname    ? replyuser.nickname
                          : targetuser.nickname ? targetuser.nickname
                                                : target.nickname;
  out.created_at = date.value_or(0);
  return out;
}

std::vector<ArchivedCommentReply> read_replies(JsonReader& reader) {
  std::vector<ArchivedCommentReply> replies;
  reader.read_array([&] {
    if (auto reply = read_reply(reader)) replies.push_back(std::move(*reply));
  });
  return replies;
}

struct StoredComment {
  OptionalText comment_id, uin, nickname, content;
  std::optional<std::int64_t> date, replynum;
  std::vector<ArchivedCommentReply> replies;
};

// An entry of the block's list: its id and the text of its `replys` array (empty when it has none).
struct ListedComment {
  OptionalText comment_id;
  std::string_view replys;
};

struct CommentBlock {
  std::optional<StoredComment> main;
  std::vector<ListedComment> others;
};

StoredComment read_main_comment(JsonReader& reader, bool& is_object) {
  StoredComment main;
  // is_object carries read_object's result, because a value that is not an object still returns a
  // default StoredComment.
  is_object = reader.read_object([&](std::string_view key) {
    if (key == "commentid") main.comment_id = read_json_text(reader);
    else if (key == "content") main.content = read_json_text(reader);
    else if (key == "date") main.date = read_json_integer(reader);
    else if (key == "replynum") main.replynum = read_json_integer(reader);
    else if (key == "replys") main.replies = read_replies(reader);
    else if (key == "user") {
      UserTexts user = read_user(reader);
      main.uin = std::move(user.uin);
      main.nickname = std::move(user.nickname);
    }
  });
  return main;
}

CommentBlock read_comment_block(std::optional<std::string_view> text) {
  CommentBlock block;
  if (!text) return block;
  JsonReader reader(*text);
  reader.read_object([&](std::string_view key) {
    if (key == "main_comment") {
      bool is_object = false;
      StoredComment main = read_main_comment(reader, is_object);
      // A later main_comment that is not an object clears an earlier one, so the last key wins
      // here too.
      if (is_object) block.main = std::move(main);
      else block.main.reset();
    } else if (key == "comments") {
      // A repeated "comments" key replaces the list instead of extending it.
      block.others.clear();
      reader.read_array([&] {
        ListedComment entry;
        reader.read_object([&](std::string_view key) {
          if (key == "commentid") {
            entry.comment_id = read_json_text(reader);
          } else if (key == "replys") {
            // The text is reset so that a later replys that is not an array clears an earlier one.
            // Only an array's raw text is kept, and it is parsed later only for the entry matching
            // the main comment.
            entry.replys = {};
            if (reader.peek() == JsonReader::Kind::Array) entry.replys = reader.read_raw();
          }
        });
        // An entry without an id can never match the main comment, so it is not kept.
        if (entry.comment_id) block.others.push_back(entry);
      });
    }
  });
  // When the reader cannot finish the text, the whole block is discarded and the comment comes
  // from the row's own columns.
  if (!reader.finish()) return {};
  return block;
}

}  // namespace

std::optional<ArchivedCommentReply> reply_from_json(const json& reply) {
  auto content = json_pointer_text(reply, "/content");
  if (!content) return std::nullopt;
  ArchivedCommentReply out;
  out.content = std::move(*content);
  out.uin = first_text(reply, {"/user/uin", "/replyuser/uin"});
  out.nickname = first_text(reply, {"/user/nickname", "/replyuser/nickname"});
  out.reply_to_uin = first_text(reply, {"/replyuser/uin", "/targetuser/uin", "/target/uin"});
  out.reply_to_nickname = first_text(reply, {"/replyuser/nickname", "/targetuser/nickname", "/target/nickname"});
  out.created_at = integer_member(reply, "date").value_or(0);
  return out;
}

std::optional<ArchivedCommentReply> reply_target(const std::vector<ArchivedCommentReply>& replies,
                                                 std::string_view actor_uin, std::int64_t event_time) {
  const ArchivedCommentReply* target = nullptr;
  for (const auto& reply : replies) {
    if (reply.uin && *reply.uin == actor_uin) continue;
    if (reply.created_at > event_time) continue;
    // Example: replies by B at 10, C at 10, the actor at 12 and D at 20, with event_time 15, give
    // C, the last of the two at time 10.
    if (!target || reply.created_at >= target->created_at) target = &reply;
  }
  if (!target) return std::nullopt;
  return *target;
}

ArchivedComment comment_from_event_row(std::optional<std::string_view> comments_json, const OptionalText& actor_uin,
                                       const OptionalText& actor_name, const OptionalText& event_summary,
                                       std::int64_t event_time) {
  ArchivedComment comment;
  // The event's time is the default, replaced below by the main comment's date when it has one.
  comment.created_at = event_time;
  OptionalText uin, nickname, content;

  const CommentBlock block = read_comment_block(comments_json);
  if (block.main) {
    const StoredComment& main = *block.main;
    comment.comment_id = main.comment_id;
    uin = main.uin;
    nickname = main.nickname;
    content = main.content;
    if (main.date) comment.created_at = *main.date;
    comment.replies = main.replies;

    // The same comment's entry in the block's list may hold replies the main comment lacks.
    if (comment.comment_id)
      for (const ListedComment& other : block.others) {
        // Both ids are set here; an empty replys means the entry had no array.
        if (other.comment_id != comment.comment_id || other.replys.empty()) continue;
        JsonReader reader(other.replys);
        reader.read_array([&] {
          auto reply = read_reply(reader);
          // holds_reply scans the list, so only replies that are not already present from the main
          // comment or an earlier entry are added.
          if (reply && !holds_reply(comment.replies, *reply)) comment.replies.push_back(std::move(*reply));
        });
      }

    // A reply that only the event tells of: its actor wrote the summary after the comment.
    if (main.replynum && *main.replynum >= 1 && uin && actor_uin && event_summary && event_summary != content &&
        comment.created_at < event_time) {
      // Reached only when the comment reports at least one reply and has an author, the row has an
      // actor and a summary, that summary differs from the comment's text, and the event is later
      // than the comment. The row then adds a reply unless the actor already has one with that
      // text.
      const bool known = std::any_of(comment.replies.begin(), comment.replies.end(),
                                     [&](const auto& r) { return r.uin == actor_uin && r.content == *event_summary; });
      if (!known) {
        const auto target = reply_target(comment.replies, *actor_uin, event_time);
        ArchivedCommentReply reply;
        reply.uin = actor_uin;
        reply.nickname = actor_name;
        reply.content = *event_summary;
        reply.created_at = event_time;
        // With no earlier reply by someone else, the reply answers the comment's author. Example:
        // a comment by A at 100 with no replies and an event by B at 150 gives reply_to A.
        reply.reply_to_uin = target && target->uin ? target->uin : uin;
        reply.reply_to_nickname = target && target->nickname ? target->nickname : nickname;
        comment.replies.push_back(std::move(reply));
      }
    }
  }

  // Without a block author the row's actor is the commenter; content falls back from the block to
  // the event summary, then to kCommentedText.
  comment.uin = uin ? uin : actor_uin;
  comment.nickname = nickname ? nickname : actor_name;
  if (content) comment.content = std::move(*content);
  else if (event_summary) comment.content = *event_summary;
  else comment.content = std::string(kCommentedText);
  return comment;
}

void add_comment(std::vector<ArchivedComment>& list, ArchivedComment comment) {
  // The first match in list order; each incoming comment scans the whole list.
  const auto earlier = std::find_if(list.begin(), list.end(), [&](const auto& p) { return repeats(p, comment); });
  if (earlier == list.end()) {
    sort_replies(comment.replies);
    list.push_back(std::move(comment));
    return;
  }
  // The same sorted-prefix step as in CommentMerge::add.
  const std::size_t sorted = earlier->replies.size();
  for (auto& reply : comment.replies)
    if (!holds_reply(earlier->replies, reply)) earlier->replies.push_back(std::move(reply));
  sort_replies(earlier->replies, sorted);
}

std::vector<ArchivedComment> collect_dynamic_comments(SQLite::Statement& comments) {
  CommentMerge merge;
  try {
    while (comments.executeStep()) {
      // The view is used within this iteration, before the next executeStep.
      auto comments_json = optional_text_view_column(comments, 0);
      auto actor_uin = optional_text_column(comments, 1);
      auto actor_name = optional_text_column(comments, 2);
      auto event_summary = optional_text_column(comments, 3);
      auto event_time = integer_column(comments, 4);
      // A row with a column of an unexpected type is skipped, not treated as a failure.
      if (!comments_json || !actor_uin || !actor_name || !event_summary || !event_time) continue;
      merge.add(comment_from_event_row(*comments_json, *actor_uin, *actor_name, *event_summary, *event_time));
    }
  } catch (const std::exception&) {
    // A failing step ends the list with the comments read so far.
  }
  return std::move(merge).take();
}

std::vector<ArchivedLike> collect_dynamic_likes(SQLite::Statement& likes) {
  std::vector<ArchivedLike> list;
  try {
    // Likes are not deduplicated; each readable row adds one like in event-time order.
    while (likes.executeStep()) {
      auto uin = optional_text_column(likes, 0);
      auto nickname = optional_text_column(likes, 1);
      if (!uin || !nickname) continue;
      list.push_back({std::move(*uin), std::move(*nickname)});
    }
  } catch (const std::exception&) {
    // A failing step ends the list with the likes read so far.
  }
  return list;
}

Status bind_dynamic_events(SQLite::Statement& statement, const ArchivedDynamic& dynamic) {
  try {
    // Resetting rewinds the prepared statement so the same one can run again for the next dynamic,
    // and clearBindings drops the previous values first.
    statement.reset();
    statement.clearBindings();
    statement.bind(1, dynamic.owner_uin);
    statement.bind(2, dynamic.cell_id);
  } catch (const std::exception& e) {
    return fail(database_error_text(e));
  }
  return ok_status();
}

namespace {

template <class Fill>
Status fill_from_events(SQLite::Database& db, const char* sql, std::span<ArchivedDynamic> dynamics,
                        const EventQueryErrors& errors, Fill fill) {
  // Held in an optional because constructing a Statement prepares it and may throw, and that
  // failure must become a Status.
  std::optional<SQLite::Statement> statement;
  try {
    statement.emplace(db, sql);
  } catch (const std::exception& e) {
    return fail(std::string(errors.prepare_failed) + database_error_text(e));
  }
  for (ArchivedDynamic& dynamic : dynamics) {
    // A bind failure stops the loop; the dynamics before it keep the lists already filled.
    if (auto bound = bind_dynamic_events(*statement, dynamic); !bound)
      return fail(std::string(errors.bind_failed) + bound.error());
    // fill steps the statement to its end; the next iteration's bind resets it.
    fill(dynamic, *statement);
  }
  return ok_status();
}

}  // namespace

Status fill_dynamic_comments(SQLite::Database& db, std::span<ArchivedDynamic> dynamics,
                             const EventQueryErrors& errors) {
  return fill_from_events(
      db, kCommentStatement, dynamics, errors,
      [](ArchivedDynamic& dynamic, SQLite::Statement& rows) { dynamic.comments = collect_dynamic_comments(rows); });
}

Status fill_dynamic_likes(SQLite::Database& db, std::span<ArchivedDynamic> dynamics, const EventQueryErrors& errors) {
  return fill_from_events(db, kLikeStatement, dynamics, errors, [](ArchivedDynamic& dynamic, SQLite::Statement& rows) {
    dynamic.likes = collect_dynamic_likes(rows);
  });
}

}  // namespace tessaloom
