#include "archive/browse/records.h"

#include "archive/browse/media_urls.h"
#include "archive/browse/row_columns.h"
#include "archive/database.h"

namespace tessaloom {
namespace {

using nlohmann::ordered_json;

ordered_json text_list(const std::vector<std::string>& texts) {
  ordered_json list = ordered_json::array();
  for (const std::string& text : texts) list.push_back(text);
  return list;
}

}  // namespace

Result<ArchivedDynamic> archived_dynamic_columns_from_row(const SQLite::Statement& row, OptionalText& pictures_json,
                                                          OptionalText& video_json) {
  ArchivedDynamic dynamic;
  std::optional<Failure> error;
  read_column_into(row, 0, integer_column, dynamic.id, error);
  read_column_into(row, 1, text_column, dynamic.owner_uin, error);
  read_column_into(row, 2, text_column, dynamic.cell_id, error);
  read_column_into(row, 3, integer_column, dynamic.published_at, error);
  read_column_into(row, 4, optional_text_column, dynamic.content, error);
  read_column_into(row, 5, optional_text_column, dynamic.author_uin, error);
  read_column_into(row, 6, optional_text_column, dynamic.author_name, error);
  read_column_into(row, 7, optional_text_column, pictures_json, error);
  read_column_into(row, 8, optional_text_column, video_json, error);
  read_column_into(row, 9, integer_column, dynamic.like_count, error);
  read_column_into(row, 10, integer_column, dynamic.comment_count, error);
  if (error) return *error;
  return dynamic;
}

void set_dynamic_media(ArchivedDynamic& dynamic, const OptionalText& pictures_json, const OptionalText& video_json) {
  dynamic.picture_urls = picture_urls(pictures_json);
  dynamic.video_urls = video_urls(video_json);
  dynamic.video_url = dynamic.video_urls.empty() ? std::nullopt : OptionalText(dynamic.video_urls.front());
  dynamic.video_cover_url = video_cover_url(video_json);
}

Result<ArchivedDynamic> archived_dynamic_from_row(const SQLite::Statement& row) {
  OptionalText pictures_json, video_json;
  auto dynamic = archived_dynamic_columns_from_row(row, pictures_json, video_json);
  if (dynamic) set_dynamic_media(*dynamic, pictures_json, video_json);
  return dynamic;
}

Result<std::vector<ArchivedDynamic>> read_archived_dynamics(SQLite::Statement& query) {
  std::vector<ArchivedDynamic> dynamics;
  try {
    while (query.executeStep()) {
      auto dynamic = archived_dynamic_from_row(query);
      if (!dynamic) return dynamic.failure();
      dynamics.push_back(std::move(dynamic).value());
    }
  } catch (const std::exception& e) {
    return fail(database_error_text(e));
  }
  return dynamics;
}

ordered_json optional_text_json(const OptionalText& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

ordered_json archived_like_json(const ArchivedLike& like) {
  ordered_json object;
  object["uin"] = optional_text_json(like.uin);
  object["nickname"] = optional_text_json(like.nickname);
  return object;
}

ordered_json archived_comment_reply_json(const ArchivedCommentReply& reply) {
  ordered_json object;
  object["uin"] = optional_text_json(reply.uin);
  object["nickname"] = optional_text_json(reply.nickname);
  object["replyToUin"] = optional_text_json(reply.reply_to_uin);
  object["replyToNickname"] = optional_text_json(reply.reply_to_nickname);
  object["content"] = reply.content;
  object["createdAt"] = reply.created_at;
  return object;
}

ordered_json archived_comment_json(const ArchivedComment& comment) {
  ordered_json object;
  object["uin"] = optional_text_json(comment.uin);
  object["nickname"] = optional_text_json(comment.nickname);
  object["content"] = comment.content;
  object["createdAt"] = comment.created_at;
  ordered_json replies = ordered_json::array();
  for (const auto& reply : comment.replies) replies.push_back(archived_comment_reply_json(reply));
  object["replies"] = std::move(replies);
  return object;
}

ordered_json archived_dynamic_json(const ArchivedDynamic& dynamic) {
  ordered_json object;
  object["id"] = dynamic.id;
  object["cellId"] = dynamic.cell_id;
  object["publishedAt"] = dynamic.published_at;
  object["content"] = optional_text_json(dynamic.content);
  object["authorUin"] = optional_text_json(dynamic.author_uin);
  object["authorName"] = optional_text_json(dynamic.author_name);
  object["pictureUrls"] = text_list(dynamic.picture_urls);
  object["videoUrl"] = optional_text_json(dynamic.video_url);
  object["videoUrls"] = text_list(dynamic.video_urls);
  object["videoCoverUrl"] = optional_text_json(dynamic.video_cover_url);
  object["likeCount"] = dynamic.like_count;
  object["commentCount"] = dynamic.comment_count;
  ordered_json likes = ordered_json::array();
  for (const auto& like : dynamic.likes) likes.push_back(archived_like_json(like));
  object["likes"] = std::move(likes);
  ordered_json comments = ordered_json::array();
  for (const auto& comment : dynamic.comments) comments.push_back(archived_comment_json(comment));
  object["comments"] = std::move(comments);
  return object;
}

ordered_json archived_dynamics_json(const std::vector<ArchivedDynamic>& dynamics) {
  ordered_json list = ordered_json::array();
  for (const auto& dynamic : dynamics) list.push_back(archived_dynamic_json(dynamic));
  return list;
}

}  // namespace tessaloom
