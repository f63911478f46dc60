// The page's commands: names, arguments in the order they are taken, and bodies.

#include "app/archive_browse_commands.h"
#include "app/archive_commands.h"
#include "app/dispatcher.h"
#include "app/qlogin_commands.h"
#include "app/qzone_commands.h"
#include "app/sync_commands.h"

namespace tessaloom {
namespace {

using K = ArgKind;
// Short names for the two CommandKind values used as each row's second field.
constexpr auto Async = CommandKind::Async;
// Which kind a row gets is set here per command, e.g. progress reads and cancel use Sync while the
// archive run uses Async.
constexpr auto Sync = CommandKind::Sync;

}  // namespace

// Each row holds the name the page calls, its kind, its arguments, and a body. load_archived_image
// has nullptr for the plain body and a reply-taking body after it, because it answers later
// through a callback. An argument whose third value is true is one its command reads as optional,
// as year and ids are read. The table is a function-local static, so it is built once on the first
// call, with initialization that C++ makes thread-safe.
const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = {
      {"exit_app", Sync, {}, exit_app_command},
      {"get_login_status", Async, {}, get_login_status_command},
      {"start_qr_login", Async, {}, start_qr_login_command},
      {"poll_qr_login", Async, {}, poll_qr_login_command},
      {"open_web_login", Async, {}, open_web_login_command},
      {"check_web_login", Async, {}, check_web_login_command},
      {"logout_qzone", Async, {}, logout_qzone_command},
      {"sync_cookies_to_webview", Async, {}, sync_cookies_to_webview_command},
      {"fetch_first_feeds", Async, {}, fetch_first_feeds_command},
      {"fetch_more_feeds", Async, {{"attachInfo", K::Text}}, fetch_more_feeds_command},
      {"list_qzone_albums", Async, {}, list_qzone_albums_command},
      {"create_qzone_album", Async, {{"name", K::Text}}, create_qzone_album_command},
      {"open_recycle_password_window", Async, {}, open_recycle_password_window_command},
      {"check_recycle_password", Async, {}, check_recycle_password_command},
      {"close_recycle_password_window", Async, {}, close_recycle_password_window_command},
      {"list_recycle_albums", Async, {{"pwd2sig", K::Text}}, list_recycle_albums_command},
      {"list_recycle_photos", Async, {{"pwd2sig", K::Text}, {"albumId", K::Text, true}}, list_recycle_photos_command},
      {"recover_recycle_album", Async, {{"pwd2sig", K::Text}, {"albumId", K::Text}}, recover_recycle_album_command},
      {"recover_recycle_photos",
       Async,
       {{"pwd2sig", K::Text}, {"sourceAlbumId", K::Text}, {"targetAlbumId", K::Text}, {"photoIds", K::TextArray}},
       recover_recycle_photos_command},
      {"load_recycle_photo_preview", Async, {{"imageUrl", K::Text}}, load_recycle_photo_preview_command},
      {"start_feed_archive", Async, {{"intervalMs", K::U64}}, start_feed_archive_command},
      {"get_archive_progress", Sync, {}, get_archive_progress_command},
      {"cancel_feed_archive", Sync, {}, cancel_feed_archive_command},
      {"list_archive_skips", Async, {}, list_archive_skips_command},
      {"clear_resolved_archive_skips", Async, {}, clear_resolved_archive_skips_command},
      {"retry_archive_skip", Async, {{"id", K::I64}}, retry_archive_skip_command},
      {"retry_all_archive_skips", Async, {{"intervalMs", K::U64}}, retry_all_archive_skips_command},
      {"list_archived_feeds",
       Async,
       {{"limit", K::U32}, {"offset", K::U32}, {"category", K::Text}},
       list_archived_feeds_command},
      {"count_archived_feeds", Async, {{"category", K::Text}}, count_archived_feeds_command},
      {"get_archived_feed", Async, {{"id", K::I64}}, get_archived_feed_command},
      {"list_archived_media",
       Async,
       {{"limit", K::U32}, {"offset", K::U32}, {"year", K::I32, true}},
       list_archived_media_command},
      {"load_archived_image", Async, {{"id", K::I64}, {"pictureIndex", K::U64}}, nullptr, load_archived_image_command},
      {"load_archived_video", Async, {{"id", K::I64}}, load_archived_video_command},
      {"export_archived_html", Async, {{"category", K::Text}, {"ids", K::I64Array, true}}, export_archived_html_command},
      {"get_archive_overview", Async, {}, get_archive_overview_command},
      {"list_interactors", Async, {}, list_interactors_command},
      {"get_interaction_ranking", Async, {{"limit", K::U32}}, get_interaction_ranking_command},
      {"delete_archived_feeds", Async, {{"ids", K::I64Array}}, delete_archived_feeds_command},
      {"clear_archived_feeds", Async, {}, clear_archived_feeds_command},
      {"delete_all_app_data", Async, {}, delete_all_app_data_command},
  };
  // Callers get a reference to the one table, which stays valid until the program exits and keeps
  // its rows in the order written here.
  return table;
}

}  // namespace tessaloom
