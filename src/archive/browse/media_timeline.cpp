#include "archive/browse/media_timeline.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include "archive/browse/media_urls.h"
#include "archive/browse/row_columns.h"
#include "archive/database.h"
#include "archive/json_text.h"
#include "qlogin/login_state.h"

namespace tessaloom {
namespace {

using nlohmann::ordered_json;

constexpr const char* kRowReadFailed = "读取媒体记录失败：";

ordered_json optional_text(const OptionalText& text) { return text ? ordered_json(*text) : ordered_json(nullptr); }

// The local-time years; an unreadable row is left out and a failing step ends the list.
Result<std::vector<std::int32_t>> media_years(SQLite::Database& db, const std::string& owner) {
  std::optional<SQLite::Statement> query;
  try {
    query.emplace(db, kMediaYearsQuery);
  } catch (const std::exception& e) {
    return fail("读取媒体年份失败：" + database_error_text(e));
  }
  try {
    query->bind(1, owner);
  } catch (const std::exception& e) {
    return fail("查询媒体年份失败：" + database_error_text(e));
  }
  std::vector<std::int32_t> years;
  try {
    while (query->executeStep()) {
      auto year = integer_column(*query, 0);
      if (!year || *year < std::numeric_limits<std::int32_t>::min() || *year > std::numeric_limits<std::int32_t>::max())
        continue;
      years.push_back(static_cast<std::int32_t>(*year));
    }
  } catch (const std::exception&) {
    // A failing step ends the list with the years read so far.
  }
  return years;
}

// The fields every item of one row copies.
struct MediaRow {
  std::int64_t id = 0;
  std::int64_t published_at = 0;
  OptionalText content, author_uin, author_name;
};

// A row of the media query whose columns all have their types: id and published_at integers,
// the rest text or NULL.
Status check_media_row(const SQLite::Statement& row) {
  for (int index : {0, 1})
    if (auto value = integer_column(row, index); !value) return value.failure();
  for (int index = 2; index < 7; ++index) {
    const int type = row.getColumn(index).getType();
    if (type != SQLITE_TEXT && type != SQLITE_NULL) return optional_text_column(row, index).failure();
  }
  return ok_status();
}

OptionalText optional_text_at(const SQLite::Statement& row, int index) { return optional_text_column(row, index).value(); }

MediaItem item_of(const MediaRow& row, std::string key, std::string media_type) {
  MediaItem item;
  item.key = std::move(key);
  item.dynamic_id = row.id;
  item.media_type = std::move(media_type);
  item.published_at = row.published_at;
  item.author_uin = row.author_uin;
  item.author_name = row.author_name;
  item.content = row.content;
  return item;
}

}  // namespace

Result<MediaPage> list_archived_media(App& app, const std::string& owner, std::uint32_t limit, std::uint32_t offset,
                                      std::optional<std::int32_t> year) {
  auto db = open_archive_database(app);
  if (!db) return db.failure();
  MediaPage page;
  auto years = media_years(**db, owner);
  if (!years) return years.failure();
  page.years = std::move(years).value();

  std::optional<SQLite::Statement> rows;
  try {
    rows.emplace(**db, kMediaRowsQuery);
  } catch (const std::exception& e) {
    return fail("读取媒体归档失败：" + database_error_text(e));
  }
  try {
    rows->bind(1, owner);
    if (year) rows->bind(2, static_cast<std::int64_t>(*year));
    else rows->bind(2);
  } catch (const std::exception& e) {
    return fail("查询媒体归档失败：" + database_error_text(e));
  }

  // Every row is read and counted, so that `total` is exact; only the items that fall into the
  // slice are built.
  const std::uint64_t first = offset;
  const std::uint64_t end = first + std::clamp<std::uint32_t>(limit, 1, kMaxMediaSlice);
  std::uint64_t position = 0;
  try {
    while (rows->executeStep()) {
      if (auto checked = check_media_row(*rows); !checked) return fail(kRowReadFailed + checked.error());
      const OptionalText pictures_json = optional_text_at(*rows, 5);
      const OptionalText video_json = optional_text_at(*rows, 6);
      std::vector<std::string> pictures = picture_urls(pictures_json);
      std::vector<std::string> videos = video_urls(video_json);
      const std::uint64_t count = pictures.size() + (videos.empty() ? 0 : 1);
      const std::uint64_t row_first = position;
      position += count;
      if (position <= first || row_first >= end) continue;

      MediaRow row{rows->getColumn(0).getInt64(), rows->getColumn(1).getInt64(), optional_text_at(*rows, 2),
                   optional_text_at(*rows, 3), optional_text_at(*rows, 4)};
      const std::string id = std::to_string(row.id);
      for (std::size_t index = 0; index < pictures.size(); ++index) {
        const std::uint64_t at = row_first + index;
        if (at < first || at >= end) continue;
        MediaItem item = item_of(row, id + "-photo-" + std::to_string(index), "photo");
        item.picture_index = index;
        item.url = std::move(pictures[index]);
        page.items.push_back(std::move(item));
      }
      const std::uint64_t video_at = row_first + pictures.size();
      if (!videos.empty() && video_at >= first && video_at < end) {
        MediaItem item = item_of(row, id + "-video", "video");
        item.url = std::move(videos.front());
        item.cover_url = video_cover_url(video_json);
        page.items.push_back(std::move(item));
      }
    }
  } catch (const std::exception& e) {
    return fail(kRowReadFailed + database_error_text(e));
  }
  page.total = position;
  return page;
}

ordered_json media_item_json(const MediaItem& item) {
  ordered_json object;
  object["key"] = item.key;
  object["dynamicId"] = item.dynamic_id;
  object["mediaType"] = item.media_type;
  object["pictureIndex"] = item.picture_index ? ordered_json(*item.picture_index) : ordered_json(nullptr);
  object["url"] = item.url;
  object["coverUrl"] = optional_text(item.cover_url);
  object["publishedAt"] = item.published_at;
  object["authorUin"] = optional_text(item.author_uin);
  object["authorName"] = optional_text(item.author_name);
  object["content"] = optional_text(item.content);
  return object;
}

ordered_json media_page_json(const MediaPage& page) {
  ordered_json object;
  ordered_json items = ordered_json::array();
  for (const auto& item : page.items) items.push_back(media_item_json(item));
  object["items"] = std::move(items);
  object["total"] = page.total;
  object["years"] = page.years;
  return object;
}

CommandResult list_archived_media_command(App& app, const nlohmann::json& args) {
  auto credentials = qzone_credentials(app.login);
  if (!credentials) return credentials.failure();
  std::optional<std::int32_t> year;
  if (const auto found = args.find("year"); found != args.end() && !found->is_null()) year = found->get<std::int32_t>();
  auto page = list_archived_media(app, credentials->uin, args.at("limit").get<std::uint32_t>(),
                                  args.at("offset").get<std::uint32_t>(), year);
  if (!page) return page.failure();
  return compact_json_text(media_page_json(*page));
}

}  // namespace tessaloom
