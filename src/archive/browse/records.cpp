/*
 * Turns rows of a dynamics query into ArchivedDynamic records and writes records as compact JSON
 * text. read_archived_dynamic reads the eleven columns by position through a RowReader, which
 * keeps the row's failure. It fills the media addresses from the two blocks only while no column
 * has failed. archived_dynamic_from_row wraps it for a bare statement. The writers append each
 * member by hand into one string in a fixed order, with missing texts as null and lists built by
 * append_list.
 */
#include "archive/browse/records.h"

#include "archive/browse/media_urls.h"
#include "archive/json_text.h"

namespace tessaloom {

ArchivedDynamic read_archived_dynamic(RowReader& row) {
  ArchivedDynamic dynamic;
  // Positions 0 to 10 follow the column order of kDynamicColumns; a change there must move these
  // indexes as well.
  dynamic.id = row.integer(0);
  dynamic.owner_uin = row.text(1);
  dynamic.cell_id = row.text(2);
  dynamic.published_at = row.integer(3);
  dynamic.content = row.optional_text(4);
  dynamic.author_uin = row.optional_text(5);
  dynamic.author_name = row.optional_text(6);
  // The blocks are read where the row holds them.
  const auto pictures_json = row.optional_text_view(7);
  // The views point into the current row, so set_dynamic_media must use them before the statement
  // steps on.
  const auto video_json = row.optional_text_view(8);
  dynamic.like_count = row.integer(9);
  dynamic.comment_count = row.integer(10);
  // After a failure the media lists stay empty, and the caller discards the record because of the
  // reader's failure.
  if (!row.failure()) set_dynamic_media(dynamic, pictures_json, video_json);
  return dynamic;
}

Result<ArchivedDynamic> archived_dynamic_from_row(const SQLite::Statement& row) {
  RowReader reader(row);
  ArchivedDynamic dynamic = read_archived_dynamic(reader);
  // The reader's failure is returned in place of a part-filled record.
  if (reader.failure()) return *reader.failure();
  return dynamic;
}

void set_dynamic_media(ArchivedDynamic& dynamic, std::optional<std::string_view> pictures_json,
                       std::optional<std::string_view> video_json) {
  dynamic.picture_urls = picture_urls(pictures_json);
  dynamic.video_urls = video_urls(video_json);
  // video_url repeats the first address; an empty list leaves it null.
  dynamic.video_url = dynamic.video_urls.empty() ? std::nullopt : OptionalText(dynamic.video_urls.front());
  dynamic.video_cover_url = video_cover_url(video_json);
}

nlohmann::ordered_json optional_text_json(const OptionalText& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

namespace {

void append_optional_text(std::string& out, const OptionalText& text) {
  // A missing text is written as the JSON literal null, not as an empty string.
  if (text) append_json_string(out, *text);
  else out += "null";
}

// `[` + each element written by `write` + `]`.
template <class List, class Write>
void append_list(std::string& out, const List& list, Write write) {
  // Example: elements a, b and c give [a,b,c]; an empty list gives [].
  out.push_back('[');
  bool first = true;
  for (const auto& element : list) {
    if (!first) out.push_back(',');
    first = false;
    write(element);
  }
  out.push_back(']');
}

void append_like(std::string& out, const ArchivedLike& like) {
  out += "{\"uin\":";
  append_optional_text(out, like.uin);
  out += ",\"nickname\":";
  append_optional_text(out, like.nickname);
  out.push_back('}');
}

void append_reply(std::string& out, const ArchivedCommentReply& reply) {
  out += "{\"uin\":";
  append_optional_text(out, reply.uin);
  out += ",\"nickname\":";
  append_optional_text(out, reply.nickname);
  out += ",\"replyToUin\":";
  append_optional_text(out, reply.reply_to_uin);
  out += ",\"replyToNickname\":";
  append_optional_text(out, reply.reply_to_nickname);
  out += ",\"content\":";
  append_json_string(out, reply.content);
  out += ",\"createdAt\":";
  append_json_integer(out, reply.created_at);
  out.push_back('}');
}

void append_comment(std::string& out, const ArchivedComment& comment) {
  out += "{\"uin\":";
  append_optional_text(out, comment.uin);
  out += ",\"nickname\":";
  append_optional_text(out, comment.nickname);
  out += ",\"content\":";
  append_json_string(out, comment.content);
  out += ",\"createdAt\":";
  append_json_integer(out, comment.created_at);
  out += ",\"replies\":";
  append_list(out, comment.replies, [&](const ArchivedCommentReply& reply) { append_reply(out, reply); });
  out.push_back('}');
}

void append_texts(std::string& out, const std::vector<std::string>& texts) {
  append_list(out, texts, [&](const std::string& text) { append_json_string(out, text); });
}

void append_dynamic(std::string& out, const ArchivedDynamic& dynamic) {
  // The member order here is the JSON order; owner_uin and the comment ids are not written.
  out += "{\"id\":";
  append_json_integer(out, dynamic.id);
  out += ",\"cellId\":";
  append_json_string(out, dynamic.cell_id);
  out += ",\"publishedAt\":";
  append_json_integer(out, dynamic.published_at);
  out += ",\"content\":";
  append_optional_text(out, dynamic.content);
  out += ",\"authorUin\":";
  append_optional_text(out, dynamic.author_uin);
  out += ",\"authorName\":";
  append_optional_text(out, dynamic.author_name);
  out += ",\"pictureUrls\":";
  append_texts(out, dynamic.picture_urls);
  out += ",\"videoUrl\":";
  append_optional_text(out, dynamic.video_url);
  out += ",\"videoUrls\":";
  append_texts(out, dynamic.video_urls);
  out += ",\"videoCoverUrl\":";
  append_optional_text(out, dynamic.video_cover_url);
  out += ",\"likeCount\":";
  append_json_integer(out, dynamic.like_count);
  out += ",\"commentCount\":";
  append_json_integer(out, dynamic.comment_count);
  out += ",\"likes\":";
  append_list(out, dynamic.likes, [&](const ArchivedLike& like) { append_like(out, like); });
  out += ",\"comments\":";
  append_list(out, dynamic.comments, [&](const ArchivedComment& comment) { append_comment(out, comment); });
  out.push_back('}');
}

}  // namespace

std::string archived_dynamic_text(const ArchivedDynamic& dynamic) {
  std::string out;
  append_dynamic(out, dynamic);
  return out;
}

std::string archived_dynamics_text(const std::vector<ArchivedDynamic>& dynamics) {
  std::string out;
  // All dynamics are appended into one shared output string; an empty vector gives [].
  append_list(out, dynamics, [&](const ArchivedDynamic& dynamic) { append_dynamic(out, dynamic); });
  return out;
}

}  // namespace tessaloom
