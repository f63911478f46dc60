#include "archive/browse/media_timeline.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include "archive/browse/media_urls.h"
#include "archive/json_text.h"
#include "archive/query.h"
#include "archive/row_columns.h"
#include "archive/transaction.h"

namespace tessaloom {
namespace {

using nlohmann::ordered_json;

constexpr const char* kRowReadFailed = "读取媒体记录失败：";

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

// One dynamic of the timeline as its row reads: the columns every item copies and its blocks.
struct MediaRow {
  std::int64_t id = 0;
  std::int64_t published_at = 0;
  OptionalText content, author_uin, author_name, pictures_json, video_json;
};

// Reads the dynamic's row: id and published_at integers, the rest text or NULL.
Result<MediaRow> read_media_row(SQLite::Statement& query, std::int64_t id) {
  query.reset();
  query.bind(1, static_cast<std::int64_t>(id));
  if (!query.executeStep()) return fail("动态 " + std::to_string(id) + " 已不存在");
  RowReader reader(query);
  MediaRow row;
  row.id = reader.integer(0);
  row.published_at = reader.integer(1);
  row.content = reader.optional_text(2);
  row.author_uin = reader.optional_text(3);
  row.author_name = reader.optional_text(4);
  row.pictures_json = reader.optional_text(5);
  row.video_json = reader.optional_text(6);
  if (reader.failure()) return *reader.failure();
  return row;
}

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

// The row's items at timeline positions [first, end), its first item being at `position`.
void append_items(const MediaRow& row, std::uint64_t position, std::uint64_t first, std::uint64_t end,
                  std::vector<MediaItem>& items) {
  std::vector<std::string> pictures = picture_urls(row.pictures_json);
  const std::string id = std::to_string(row.id);
  for (std::size_t index = 0; index < pictures.size(); ++index, ++position) {
    if (position < first || position >= end) continue;
    MediaItem item = item_of(row, id + "-photo-" + std::to_string(index), "photo");
    item.picture_index = index;
    item.url = std::move(pictures[index]);
    items.push_back(std::move(item));
  }
  std::vector<std::string> videos = video_urls(row.video_json);
  if (videos.empty() || position < first || position >= end) return;
  MediaItem item = item_of(row, id + "-video", "video");
  item.url = std::move(videos.front());
  item.cover_url = video_cover_url(row.video_json);
  items.push_back(std::move(item));
}

}  // namespace

Result<MediaPage> list_archived_media(const ArchiveStore& store, const std::string& owner, std::uint32_t limit,
                                      std::uint32_t offset, std::optional<std::int32_t> year) {
  auto db = store.open();
  if (!db) return db.failure();
  // The years, the counts and the rows of the slice come from one snapshot of the archive.
  auto snapshot = Transaction::begin(**db, "读取媒体归档失败：");
  if (!snapshot) return snapshot.failure();

  MediaPage page;
  auto years = media_years(**db, owner);
  if (!years) return years.failure();
  page.years = std::move(years).value();

  // The row statement is prepared before the walk starts, so that it fails as the walk's does.
  SQLite::Statement* rows = nullptr;
  try {
    rows = &(*db)->statement(kMediaRowQuery);
  } catch (const std::exception& e) {
    return database_failure("读取媒体归档失败：", e);
  }
  ResetOnExit reset_rows{*rows};

  // Every dynamic is counted from the index, so that `total` is exact; only the dynamics whose
  // items fall into the slice (or whose media are not counted yet) are read.
  const std::uint64_t first = offset;
  const std::uint64_t end = first + std::clamp<std::uint32_t>(limit, 1, kMaxMediaSlice);
  std::uint64_t position = 0;
  std::optional<Failure> unread;
  // The dynamic's row; none once it cannot be read, its failure kept in `unread`.
  const auto read_row = [&](std::int64_t id) -> std::optional<MediaRow> {
    auto read = read_media_row(*rows, id);
    if (!read) {
      unread = fail(kRowReadFailed + read.error());
      return std::nullopt;
    }
    return std::move(read).value();
  };
  const auto walk = for_each_row(
      **db, kMediaCountsQuery, {"读取媒体归档失败：", kRowReadFailed, kRowReadFailed},
      [&](RowReader& counts) {
    const std::int64_t id = counts.integer(0);
    counts.integer(1);  // the publication time: checked, as the row's order
    const auto photos = counts.optional_integer(2);
    const auto video = counts.optional_integer(3);
    if (counts.failure()) return false;

    std::optional<MediaRow> row;
    std::uint64_t count = 0;
    if (photos && video) {  // counted
      count = static_cast<std::uint64_t>(std::max<std::int64_t>(*photos, 0) + (*video > 0 ? 1 : 0));
    } else {
      row = read_row(id);
      if (!row) return false;
      count = picture_urls(row->pictures_json).size() + (video_urls(row->video_json).empty() ? 0 : 1);
    }
    const std::uint64_t row_first = position;
    position += count;
    if (position <= first || row_first >= end) return true;
    if (!row) row = read_row(id);
    if (!row) return false;
    append_items(*row, row_first, first, end, page.items);
    return true;
      },
      owner, year);
  if (!walk) return walk.failure();
  if (unread) return *unread;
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
  object["coverUrl"] = optional_text_json(item.cover_url);
  object["publishedAt"] = item.published_at;
  object["authorUin"] = optional_text_json(item.author_uin);
  object["authorName"] = optional_text_json(item.author_name);
  object["content"] = optional_text_json(item.content);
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

}  // namespace tessaloom
