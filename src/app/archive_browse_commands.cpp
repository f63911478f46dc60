/*
 * Turns the page's archive browsing commands into calls on the archive steps. Each reads its
 * arguments with nlohmann's at/get and, where the step needs an owner, takes the session's
 * credentials from the login state. It maps a failed Result to the command's failure and a success
 * to JSON or plain text. The list and count queries run inside guarded_archive_job, which turns
 * any exception into a failure text with a fixed prefix, so the exception does not leave the
 * command. Only the picture load answers through a reply callback: a stored copy answers at once,
 * otherwise the download waits for a slot in the archive state's image download queue.
 */
#include "app/archive_browse_commands.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "archive/browse/category.h"
#include "archive/browse/deletion.h"
#include "archive/browse/export_command.h"
#include "archive/browse/feed_listing.h"
#include "archive/browse/interactors.h"
#include "archive/browse/media_timeline.h"
#include "archive/browse/overview.h"
#include "archive/browse/picture_copies.h"
#include "archive/browse/single_feed.h"
#include "archive/browse/video_copies.h"
#include "archive/json_text.h"
#include "lib/utf8.h"

namespace tessaloom {
namespace {

namespace fs = std::filesystem;

// Failure prefixes for the two guarded jobs; the description of the thrown exception is appended
// right after the full-width colon.
constexpr const char* kListJobFailed = "归档查询任务异常退出：";
constexpr const char* kCountJobFailed = "归档统计任务异常退出：";

// The job's own answer, or `prefix` + the description of a job that did not end normally.
template <class T, class Job>
Result<T> guarded_archive_job(const char* prefix, Job job) {
  // catch (...) also catches values that are not std::exception, and blocking_job_failure_text
  // receives the current exception pointer to describe whatever was thrown.
  try {
    // job() must give something convertible to Result<T>, such as the query's own Result, which is
    // returned unchanged, its failure included.
    return job();
  } catch (...) {
    return fail(prefix + blocking_job_failure_text(std::current_exception()));
  }
}

// A failed path passes its failure through; a found path is answered as a JSON string, after
// utf8_lossy, since nlohmann's dump throws on text that is not valid UTF-8.
CommandResult path_answer(const Result<fs::path>& path) {
  if (!path) return path.failure();
  return json_answer(nlohmann::json(utf8_lossy(path->string())));
}

}  // namespace

CommandResult list_archived_feeds_command(App& app, const nlohmann::json& args) {
  const std::string category = args.at("category").get<std::string>();
  if (auto checked = check_archive_category(category); !checked) return checked.failure();
  auto credentials = qzone_credentials(app.login);
  if (!credentials) return credentials.failure();
  // These reads rely on the dispatcher's checks: nlohmann's at() throws on a missing key and get
  // throws on a value of the wrong type.
  const auto limit = args.at("limit").get<std::uint32_t>();
  const auto offset = args.at("offset").get<std::uint32_t>();
  // The lambda captures by reference, which holds because guarded_archive_job calls it before
  // returning, while app, credentials, category, limit and offset are still alive.
  auto page = guarded_archive_job<std::vector<ArchivedDynamic>>(
      kListJobFailed, [&] { return query_archived_feed_page(app.store, credentials->uin, category, limit, offset); });
  if (!page) return page.failure();
  return archived_dynamics_text(*page);
}

CommandResult count_archived_feeds_command(App& app, const nlohmann::json& args) {
  const std::string category = args.at("category").get<std::string>();
  if (auto checked = check_archive_category(category); !checked) return checked.failure();
  auto credentials = qzone_credentials(app.login);
  if (!credentials) return credentials.failure();
  // The count is answered as decimal text, e.g. 42 gives "42", which is also valid JSON for the
  // number.
  auto count = guarded_archive_job<std::uint64_t>(
      kCountJobFailed, [&] { return count_archived_category(app.store, credentials->uin, category); });
  if (!count) return count.failure();
  return std::to_string(*count);
}

CommandResult get_archived_feed_command(App& app, const nlohmann::json& args) {
  auto credentials = qzone_credentials(app.login);
  if (!credentials) return credentials.failure();
  // The lookup is given the logged-in account's uin, taken afresh on each call, together with the
  // page's id.
  auto dynamic = get_archived_feed(app.store, credentials->uin, args.at("id").get<std::int64_t>());
  if (!dynamic) return dynamic.failure();
  return archived_dynamic_text(*dynamic);
}

CommandResult list_archived_media_command(App& app, const nlohmann::json& args) {
  auto credentials = qzone_credentials(app.login);
  if (!credentials) return credentials.failure();
  std::optional<std::int32_t> year;
  // A null year is treated like a missing one, so both leave year as std::nullopt.
  if (const auto found = args.find("year"); found != args.end() && !found->is_null()) year = found->get<std::int32_t>();
  auto page = list_archived_media(app.store, credentials->uin, args.at("limit").get<std::uint32_t>(),
                                  args.at("offset").get<std::uint32_t>(), year);
  if (!page) return page.failure();
  return compact_json_text(media_page_json(*page));
}

void load_archived_image_command(App& app, const nlohmann::json& args, const CommandReply& reply) {
  // prepare_picture_load gives either the path of a stored copy or a PictureDownload still to run,
  // and that choice decides whether the reply is sent now or after a queued download.
  auto prepared = prepare_picture_load(app.login, app.store, app.shell, app.archive.copies,
                                       args.at("id").get<std::int64_t>(), args.at("pictureIndex").get<std::uint64_t>());
  // reply returns void, so each `return reply(...)` answers once and ends the function.
  if (!prepared) return reply(prepared.failure());
  if (auto* stored = std::get_if<fs::path>(&*prepared)) return reply(path_answer(*stored));
  // Waiting for a download slot holds no worker: the download is started on the pool when a
  // slot frees, and the slot is held until the call has answered (the lease is the task's own).
  // A download the pool cannot start then is answered with the reason.
  app.archive.image_download_queue.when_free(
      // NOLINTNEXTLINE(performance-unnecessary-value-param)
      [&endpoints = app.login.endpoints, reply, download = std::get<PictureDownload>(std::move(*prepared))](SlotLease) {
    // reply is captured by value and the PictureDownload is moved in, because this runs after the
    // command has returned; endpoints is a reference, which holds because the login state lives
    // for the whole process.
    reply(run_command_body([&] { return path_answer(download_archived_picture(endpoints, download)); }));
      },
      app.tasks.executor(),
      [reply](const std::exception_ptr& why) {
    // The start failure is rethrown inside run_command_body so that it is answered the same way as
    // an exception thrown by the download itself.
    reply(run_command_body([&]() -> CommandResult { std::rethrow_exception(why); }));
  });
}

CommandResult load_archived_video_command(App& app, const nlohmann::json& args) {
  // Answers a path or a failure through path_answer, like a stored picture, with no reply
  // callback.
  return path_answer(
      load_archived_video(app.login, app.store, app.shell, app.archive.copies, args.at("id").get<std::int64_t>()));
}

CommandResult export_archived_html_command(App& app, const nlohmann::json& args) {
  std::optional<std::vector<std::int64_t>> ids;
  // ids stays std::nullopt when the key is missing or null; an empty array is kept as an empty
  // list, which is not the same as absent.
  if (const auto found = args.find("ids"); found != args.end() && !found->is_null())
    ids = found->get<std::vector<std::int64_t>>();
  // The cards are escaped for the answer in the parts that write them, so that the document is
  // not copied once more as a whole.
  auto answer = export_archived_document(app.store, app.login, app.clock, app.tasks,
                                         args.at("category").get<std::string>(), ids, ExportText::JsonString);
  if (!answer) return answer.failure();
  // The text is moved out of the Result, since it is already escaped JSON and may be large.
  return std::move(answer).value();
}

CommandResult get_archive_overview_command(App& app, const nlohmann::json&) {
  auto overview = get_archive_overview(app.store, app.login);
  if (!overview) return overview.failure();
  return json_answer(archive_overview_json(*overview));
}

CommandResult list_interactors_command(App& app, const nlohmann::json&) {
  auto rows = list_interactors(app.store, app.login);
  if (!rows) return rows.failure();
  // ordered_json keeps each row's keys in the order they are inserted; no rows answer [].
  auto answer = nlohmann::ordered_json::array();
  for (const auto& row : *rows) answer.push_back(interactor_summary_json(row));
  return json_answer(answer);
}

CommandResult get_interaction_ranking_command(App& app, const nlohmann::json& args) {
  // The dispatcher has checked that limit is an unsigned 32-bit number.
  auto rows = get_interaction_ranking(app.store, app.login, args.at("limit").get<std::uint32_t>());
  if (!rows) return rows.failure();
  auto answer = nlohmann::ordered_json::array();
  for (const auto& row : *rows) answer.push_back(interaction_ranking_entry_json(row));
  return json_answer(answer);
}

CommandResult delete_archived_feeds_command(App& app, const nlohmann::json& args) {
  // The answer is *deleted converted to a JSON value, e.g. a count of 3 answers 3.
  auto deleted = delete_archived_feeds(app.archive, app.login, app.store, app.shell,
                                       args.at("ids").get<std::vector<std::int64_t>>());
  if (!deleted) return deleted.failure();
  return json_answer(nlohmann::json(*deleted));
}

CommandResult clear_archived_feeds_command(App& app, const nlohmann::json&) {
  auto deleted = clear_archived_feeds(app.archive, app.login, app.store, app.shell);
  if (!deleted) return deleted.failure();
  return json_answer(nlohmann::json(*deleted));
}

CommandResult delete_all_app_data_command(App& app, const nlohmann::json&) {
  if (auto deleted = delete_all_app_data(app.archive, app.login, app.store, app.shell); !deleted)
    return deleted.failure();
  // A successful full deletion answers the text null, the JSON value with no content.
  return std::string("null");
}

}  // namespace tessaloom
