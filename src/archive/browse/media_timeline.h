#pragma once
// The media page's timeline: every picture and video of the owner's own and others' archived
// dynamics (guestbook entries never), oldest dynamic first, handed out one slice at a time with
// the size of the whole timeline and the years that hold media.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/browse/records.h"
#include "archive/store.h"
#include "lib/result.h"

namespace tessaloom {

// One picture ("photo") or the video ("video") of a dynamic.
struct MediaItem {
  std::string key;  // "<id>-photo-<picture index>" or "<id>-video": the same from call to call
  std::int64_t dynamic_id = 0;
  std::string media_type;
  std::optional<std::uint64_t> picture_index;  // photos only
  std::string url;
  OptionalText cover_url;  // videos only
  std::int64_t published_at = 0;
  OptionalText author_uin;
  OptionalText author_name;
  OptionalText content;
  bool operator==(const MediaItem&) const = default;
};

struct MediaPage {
  std::vector<MediaItem> items;     // the slice
  std::uint64_t total = 0;          // items of the whole timeline under the year filter
  std::vector<std::int32_t> years;  // local-time years with a stored media block, newest first
  bool operator==(const MediaPage&) const = default;
};

inline constexpr std::uint32_t kMaxMediaSlice = 100;

// The local-time years with media (?1 owner), newest first.
inline constexpr const char* kMediaYearsQuery =
    "SELECT DISTINCT CAST(strftime('%Y',published_at,'unixepoch','localtime') AS INTEGER)\n"
    "FROM archive_dynamics INDEXED BY idx_archive_dynamics_media\n"
    "WHERE owner_uin=?1 AND category IN ('self','other') AND (pictures_json IS NOT NULL OR video_json IS NOT NULL)\n"
    "ORDER BY 1 DESC";
// The timeline's dynamics in order with their stored media counts (?1 owner, ?2 year or NULL),
// read from the media index alone.
inline constexpr const char* kMediaCountsQuery =
    "SELECT id,published_at,media_photos,media_video FROM archive_dynamics INDEXED BY idx_archive_dynamics_media\n"
    "WHERE owner_uin=?1 AND category IN ('self','other')\n"
    "AND (pictures_json IS NOT NULL OR video_json IS NOT NULL)\n"
    "AND (?2 IS NULL OR CAST(strftime('%Y',published_at,'unixepoch','localtime') AS INTEGER)=?2)\n"
    "ORDER BY published_at ASC,id ASC";
// One dynamic of the timeline (?1 row id), for the items it contributes to the slice.
inline constexpr const char* kMediaRowQuery =
    "SELECT id,published_at,content,author_uin,author_name,pictures_json,video_json FROM archive_dynamics WHERE id=?1";

// Timeline order: dynamics by publication time, then row id; a dynamic's photos in picture-index
// order, then its video. The slice starts at `offset` and holds `limit` items, clamped to 1..100.
// `year` keeps the dynamics published in that local-time year.
Result<MediaPage> list_archived_media(const ArchiveStore& store, const std::string& owner, std::uint32_t limit,
                                      std::uint32_t offset, std::optional<std::int32_t> year);

nlohmann::ordered_json media_item_json(const MediaItem& item);
nlohmann::ordered_json media_page_json(const MediaPage& page);

}  // namespace tessaloom
