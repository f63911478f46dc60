/*
 * Adapt the page's Qzone commands (feed pages, albums, the independent-password window and the
 * recycle bin) to the qzone steps. Each one reads its arguments from the dispatcher-checked object
 * and calls one step with the App's login, clock, shell or recycle state. It answers the
 * serialized value, null, or the step's failure.
 */
#include "app/qzone_commands.h"

#include <optional>
#include <string>
#include <vector>

#include "qzone/albums.h"
#include "qzone/feed.h"
#include "qzone/password_window.h"
#include "qzone/recycle_bin.h"
#include "qzone/recycle_preview.h"

namespace tessaloom {
namespace {

// The dispatcher has checked the kinds of the table's arguments: a text argument is a string
// here, unless it is optional and absent or null.
const std::string& qzone_text_arg(const nlohmann::json& args, const char* key) {
  // at() throws when the key is missing and get_ref throws when the value is not a string, so this
  // is only for required text arguments. The reference points into args and lives as long as args
  // does.
  return args.at(key).get_ref<const std::string&>();
}

CommandResult feed_page_answer(const Result<FeedPage>& page) {
  if (!page) return page.failure();
  return serialize_feed_page(*page);
}

CommandResult qzone_answer(const Result<nlohmann::json>& answer) {
  if (!answer) return answer.failure();
  return json_answer(*answer);
}

// Used by commands whose step returns only a Status: success answers the JSON literal null.
CommandResult null_or_failure(const Status& status) {
  if (!status) return status.failure();
  return std::string("null");
}

}  // namespace

CommandResult fetch_first_feeds_command(App& app, const nlohmann::json&) {
  // The first page is requested with page marker "1" and no cursor; later pages use "2" with a
  // cursor.
  return feed_page_answer(fetch_feed_page(app.login, app.clock, "1", std::nullopt, kFeedPageAttempts));
}

CommandResult fetch_more_feeds_command(App& app, const nlohmann::json& args) {
  std::string cursor;
  // A missing or non-string attachInfo leaves the cursor empty, and page "2" is still requested
  // with that empty cursor.
  if (const auto it = args.find("attachInfo"); it != args.end() && it->is_string()) cursor = it->get<std::string>();
  return feed_page_answer(fetch_feed_page(app.login, app.clock, "2", cursor, kFeedPageAttempts));
}

CommandResult list_qzone_albums_command(App& app, const nlohmann::json&) {
  return qzone_answer(list_qzone_albums(app.login, app.clock));
}

CommandResult create_qzone_album_command(App& app, const nlohmann::json& args) {
  return qzone_answer(create_qzone_album(app.login, qzone_text_arg(args, "name")));
}

CommandResult open_recycle_password_window_command(App& app, const nlohmann::json&) {
  return null_or_failure(open_recycle_password_window(app.shell, app.login, app.recycle));
}

CommandResult check_recycle_password_command(App& app, const nlohmann::json&) {
  // No signature is not a failure: the page then gets null, and otherwise the signature as a JSON
  // string.
  const std::optional<std::string> signature = check_recycle_password(app.shell, app.recycle, app.clock);
  if (!signature) return std::string("null");
  return json_answer(nlohmann::json(*signature));
}

CommandResult close_recycle_password_window_command(App& app, const nlohmann::json&) {
  return null_or_failure(close_recycle_password_window(app.shell));
}

CommandResult list_recycle_albums_command(App& app, const nlohmann::json& args) {
  return qzone_answer(list_recycle_albums(app.login, qzone_text_arg(args, "pwd2sig")));
}

CommandResult list_recycle_photos_command(App& app, const nlohmann::json& args) {
  // An absent or null album id asks for every deleted album, as an empty one does.
  std::string album_id;
  if (const auto album = args.find("albumId"); album != args.end() && album->is_string())
    album_id = album->get<std::string>();
  return qzone_answer(list_recycle_photos(app.login, qzone_text_arg(args, "pwd2sig"), album_id));
}

CommandResult recover_recycle_album_command(App& app, const nlohmann::json& args) {
  return qzone_answer(
      recover_recycle_album(app.login, qzone_text_arg(args, "pwd2sig"), qzone_text_arg(args, "albumId")));
}

CommandResult recover_recycle_photos_command(App& app, const nlohmann::json& args) {
  return qzone_answer(recover_recycle_photos(
      app.login, qzone_text_arg(args, "pwd2sig"), qzone_text_arg(args, "sourceAlbumId"),
      qzone_text_arg(args, "targetAlbumId"), args.at("photoIds").get<std::vector<std::string>>()));
}

CommandResult load_recycle_photo_preview_command(App& app, const nlohmann::json& args) {
  // The preview comes back as a data URL text and is answered as a JSON string.
  auto data_url = load_recycle_photo_preview(app.login, qzone_text_arg(args, "imageUrl"));
  if (!data_url) return data_url.failure();
  return json_answer(nlohmann::json(*data_url));
}

}  // namespace tessaloom
