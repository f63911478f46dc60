/*
 * Turns feed items into rows. For each item, the dynamic under `original` is upserted into
 * archive_dynamics, then the event is upserted into archive_feeds under its feed_key. Each feed
 * row's state before and after the write goes to move_interactor_event, so the totals follow every
 * change. item_texts serializes each item once and cuts the texts of `original` and its media
 * blocks out of that one buffer. Those texts are bound without copying, so the ItemTexts value
 * must outlive the statement's exec. A database exception becomes a failed Status or Result
 * carrying database_error_text.
 */
#include "archive/ingest.h"

#include <cstdio>
#include <vector>

#include <SQLiteCpp/Statement.h>

#include "archive/browse/media_urls.h"
#include "archive/database.h"
#include "archive/error_text.h"
#include "archive/interactor_totals.h"
#include "archive/json_text.h"

namespace tessaloom {
namespace {

using nlohmann::json;

// An absent text is bound as SQL NULL. Because json_pointer_text also yields nothing for an empty
// string, an empty value is stored as NULL, not as ''.
void bind_text(SQLite::Statement& statement, int index, const std::optional<std::string>& text) {
  if (text) statement.bind(index, *text);
  else statement.bind(index);
}

// Binds a text without copying it: the caller keeps it alive until the statement has run.
void bind_kept_text(SQLite::Statement& statement, int index, const std::optional<std::string>& text) {
  if (text) statement.bindNoCopy(index, *text);
  else statement.bind(index);
}

// A block the item lacks keeps the stored one, and with it the stored count of its media.
constexpr const char* kUpsertDynamic =
    "INSERT INTO archive_dynamics "
    "(owner_uin,cell_id,published_at,content,author_uin,author_name,category,pictures_json,video_json,raw_original_json,archived_at,"
    "media_photos,media_video) "
    "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13) "
    "ON CONFLICT(owner_uin,cell_id) DO UPDATE SET "
    "published_at=excluded.published_at,content=excluded.content,author_uin=excluded.author_uin, "
    "author_name=excluded.author_name,category=excluded.category,pictures_json=COALESCE(excluded.pictures_json,archive_dynamics.pictures_json), "
    "video_json=COALESCE(excluded.video_json,archive_dynamics.video_json), "
    "raw_original_json=excluded.raw_original_json,archived_at=excluded.archived_at, "
    "media_photos=CASE WHEN excluded.pictures_json IS NULL THEN archive_dynamics.media_photos ELSE excluded.media_photos END, "
    "media_video=CASE WHEN excluded.video_json IS NULL THEN archive_dynamics.media_video ELSE excluded.media_video END";

// The media count of a block: pictures with an address, or 1 for a video address; 0 without one.
void bind_media_count(SQLite::Statement& statement, int index, const std::optional<std::string>& stored,
                      const json& original, const char* member, bool video) {
  // A missing or null block counts 0. On conflict, the CASE in kUpsertDynamic keeps the stored
  // count whenever the block's JSON is NULL, so this 0 only lands on a fresh insert.
  if (!stored) {
    statement.bind(index, static_cast<std::int64_t>(0));
    return;
  }
  // A present text means item_texts found this member inside `original`, so at() finds it here.
  const json& block = original.at(member);
  statement.bind(index, static_cast<std::int64_t>(video ? (has_video_address(block) ? 1 : 0) : picture_count(block)));
}

// Unlike the dynamic upsert, every column takes the latest item's value, so a media block missing
// from a later item clears the stored one.
constexpr const char* kUpsertFeed =
    "INSERT INTO archive_feeds "
    "(owner_uin, feed_key, cell_id, event_type, event_time, title, content, event_summary, "
    "actor_uin, actor_name, original_author_uin, original_author_name, picture_count, "
    "pictures_json, video_json, comments_json, raw_json, archived_at) "
    "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18) "
    "ON CONFLICT(owner_uin, feed_key) DO UPDATE SET "
    "cell_id=excluded.cell_id,event_type=excluded.event_type,event_time=excluded.event_time, "
    "title=excluded.title,content=excluded.content,event_summary=excluded.event_summary, "
    "actor_uin=excluded.actor_uin,actor_name=excluded.actor_name, "
    "original_author_uin=excluded.original_author_uin,original_author_name=excluded.original_author_name, "
    "picture_count=excluded.picture_count,pictures_json=excluded.pictures_json, "
    "video_json=excluded.video_json,comments_json=excluded.comments_json, "
    "raw_json=excluded.raw_json,archived_at=excluded.archived_at";

// Every JSON text stored for one item, written in one pass: the item's text is written once and
// the `original` block and its media blocks are the parts of it they span.
struct ItemTexts {
  // The whole item's JSON text. It is bound without copying as raw_json, and the other texts are
  // substrings of it.
  std::string item;
  // Set whenever the item has an `original` member, whatever its JSON type.
  std::optional<std::string> original;
  std::optional<std::string> pictures;  // cell_pic when present, "null" included
  std::optional<std::string> video;     // cell_video when present
  std::optional<std::string> comments;  // cell_comment when present

  // The media blocks that are present and not null, as the dynamic stores them.
  static const std::optional<std::string>& present(const std::optional<std::string>& text) {
    // A static empty optional is returned because the result is a reference; a local one would
    // dangle before bind_kept_text reads it.
    static const std::optional<std::string> absent;
    // A block written as JSON null has the text "null". Both a null block and a missing block come
    // back as absent. For example, cell_pic: null gives pictures "null" but present(pictures)
    // absent.
    return text && *text != "null" ? text : absent;
  }
};

ItemTexts item_texts(const json& item) {
  ItemTexts texts;
  std::string& out = texts.item;
  // A non-object item is only serialized, so every optional text stays empty.
  if (!item.is_object()) {
    append_json_text(out, item);
    return texts;
  }
  out.reserve(4096);
  // Spans hold offsets, not pointers, because `out` may reallocate as it grows. The substrings are
  // taken once the buffer is final.
  struct Span {
    std::optional<std::string>* text;
    std::size_t begin, end;
  };
  std::vector<Span> spans;
  // The callback appends each member's value. The offsets taken around that append bound exactly
  // the value's text.
  append_json_object(out, item, [&](const std::string& key, const json& value) {
    const std::size_t begin = out.size();
    // Only an object `original` is walked member by member, so that its media blocks get their own
    // spans. Any other value is written whole.
    if (key == "original" && value.is_object()) {
      append_json_object(out, value, [&](const std::string& member, const json& block) {
        const std::size_t block_begin = out.size();
        append_json_text(out, block);
        if (member == "cell_pic") spans.push_back({&texts.pictures, block_begin, out.size()});
        else if (member == "cell_video") spans.push_back({&texts.video, block_begin, out.size()});
        else if (member == "cell_comment") spans.push_back({&texts.comments, block_begin, out.size()});
      });
    } else {
      append_json_text(out, value);
    }
    // The `original` span is pushed after the spans of its inner blocks and covers them all.
    if (key == "original") spans.push_back({&texts.original, begin, out.size()});
  });
  for (const Span& span : spans) *span.text = out.substr(span.begin, span.end - span.begin);
  return texts;
}

Status upsert_original_dynamic(ArchiveConnection& db, const std::string& owner, const json& item,
                               const ItemTexts& texts, const Clock& clock) {
  // An item that is not an object, has no `original`, or whose original has no usable cell_id
  // writes nothing and still succeeds.
  if (!item.is_object()) return ok_status();
  const auto original_it = item.find("original");
  if (original_it == item.end()) return ok_status();
  const json& original = *original_it;
  const auto cell_id = json_pointer_text(original, "/cell_id/cellid");
  if (!cell_id) return ok_status();

  const auto appid = json_integer(json_pointer_find(original, "/cell_comm/appid"));
  const auto original_key = json_pointer_text(original, "/cell_comm/feedskey");
  // The item counts as a guestbook entry when appid is 334 or the original's feedskey begins with
  // "334_".
  const bool guestbook = (appid && *appid == 334) || (original_key && original_key->starts_with("334_"));
  // The time falls back to the item's own /comm/time, then to 0. For example, with no original
  // time and comm time 5, the row is published at 5.
  const auto published =
      json_integer(json_pointer_find(original, "/cell_comm/time")).value_or(json_integer_or_zero(item, "/comm/time"));

  std::optional<std::string> content, author_uin, author_name;
  std::string category;
  // For guestbook entries, content and author come from the item's own summary and userinfo;
  // otherwise they come from the original.
  if (guestbook) {
    content = json_pointer_text(item, "/summary/summary");
    author_uin = json_pointer_text(item, "/userinfo/user/uin");
    author_name = json_pointer_text(item, "/userinfo/user/nickname");
    category = "guestbook";
  } else {
    content = json_pointer_text(original, "/cell_summary/summary");
    author_uin = json_pointer_text(original, "/cell_userinfo/user/uin");
    author_name = json_pointer_text(original, "/cell_userinfo/user/nickname");
    // The author is "self" only when its uin text equals the owner string. A missing author gives
    // "other".
    category = author_uin && *author_uin == owner ? "self" : "other";
  }

  try {
    SQLite::Statement& upsert = db.statement(kUpsertDynamic);
    upsert.bind(1, owner);
    upsert.bind(2, *cell_id);
    upsert.bind(3, static_cast<std::int64_t>(published));
    bind_kept_text(upsert, 4, content);
    bind_kept_text(upsert, 5, author_uin);
    bind_kept_text(upsert, 6, author_name);
    upsert.bind(7, category);
    // present() binds NULL for null blocks, so COALESCE in the upsert keeps the stored media text.
    bind_kept_text(upsert, 8, texts.present(texts.pictures));
    bind_kept_text(upsert, 9, texts.present(texts.video));
    bind_kept_text(upsert, 10, texts.original);  // written with the item, which has an `original`
    upsert.bind(11, static_cast<std::int64_t>(unix_now_secs(clock)));
    // The counts use the same present() texts as the media columns, so a count never disagrees
    // with the block it was taken from.
    bind_media_count(upsert, 12, texts.present(texts.pictures), original, "cell_pic", false);
    bind_media_count(upsert, 13, texts.present(texts.video), original, "cell_video", true);
    upsert.exec();
  } catch (const std::exception& e) {
    return fail("保存原动态失败：" + database_error_text(e));
  }
  return ok_status();
}

}  // namespace

// 64-bit FNV-1a with its standard offset basis and prime. Empty input returns the offset basis
// unchanged.
std::uint64_t fnv1a_64(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  // Iterating as unsigned char keeps bytes of 0x80 and above from sign-extending into the XOR.
  for (unsigned char b : bytes) {
    hash ^= b;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// The key is chosen in this order: the item's feedskey, then the original's feedskey, then a key
// built from subid, cell id, time and actor. For example, with subid 2, time 5, cell "c1" and no
// actor uin, the key is "2:c1:5:unknown".
std::string feed_key(const json& item) {
  if (auto key = json_pointer_text(item, "/comm/feedskey")) return *key;
  if (auto key = json_pointer_text(item, "/original/cell_comm/feedskey")) return *key;
  const std::string type = std::to_string(json_integer_or_zero(item, "/comm/subid"));
  const std::string time = std::to_string(json_integer_or_zero(item, "/comm/time"));
  const std::string actor = json_pointer_text(item, "/userinfo/user/uin").value_or("unknown");
  if (auto cell_id = json_pointer_text(item, "/original/cell_id/cellid"))
    return type + ":" + *cell_id + ":" + time + ":" + actor;
  // Sixteen hex digits plus the terminator.
  char hash[17];
  // The hash covers the item's whole JSON text, so identical item content always gives the same
  // fallback key.
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a_64(json_text(item))));
  return "fallback:" + type + ":" + time + ":" + actor + ":" + hash;
}

Status store_original_dynamic(ArchiveConnection& db, const std::string& owner, const json& item, const Clock& clock) {
  // store_feed_items calls the upsert directly, passing the texts it also binds to the feed row.
  return upsert_original_dynamic(db, owner, item, item_texts(item), clock);
}

namespace {

// What the interactor totals count of the owner's stored event row with this key; none when
// there is no such row yet.
std::optional<InteractorEvent> stored_event(ArchiveConnection& db, const std::string& owner, const std::string& key) {
  // Reads the row as it stands before the upsert replaces it, giving the totals the event to take
  // out.
  SQLite::Statement& query = db.statement(
      "SELECT actor_uin,actor_name,event_type,event_time FROM archive_feeds WHERE owner_uin=?1 AND feed_key=?2");
  query.bind(1, owner);
  query.bind(2, key);
  std::optional<InteractorEvent> event;
  if (query.executeStep()) {
    const auto text = [&](int column) {
      const auto value = query.getColumn(column);
      // NULL columns become nothing, just as json_pointer_text gives nothing. An unchanged row
      // therefore compares equal to the new event, and move_interactor_event does nothing.
      return value.isNull() ? std::nullopt : std::optional<std::string>(value.getString());
    };
    event = InteractorEvent{text(0), text(1), query.getColumn(2).getInt64(), query.getColumn(3).getInt64()};
  }
  // Resets the shared statement so it can run again for the next item.
  query.reset();
  return event;
}

}  // namespace

Result<std::uint64_t> store_feed_items(ArchiveConnection& db, const std::string& owner, const json& items,
                                       const Clock& clock) {
  std::uint64_t total = 0;
  // A value that is not an array stores nothing and reports 0 rows.
  if (!items.is_array()) return total;
  for (const json& item : items) {
    const ItemTexts texts = item_texts(item);
    // A failure stops the loop. Rows written for earlier items stay in the caller's transaction.
    if (auto stored = upsert_original_dynamic(db, owner, item, texts, clock); !stored) return stored.failure();

    // A null picture block is stored here as the text null, unlike in the dynamic.
    const json* pictures_value = json_pointer_find(item, "/original/cell_pic");
    std::int64_t picture_count = 0;
    if (pictures_value) {
      // Counts the entries of /picdata/pic. A null or missing block, or a non-array list, gives 0.
      if (const json* list = json_pointer_find(*pictures_value, "/picdata/pic"); list && list->is_array())
        picture_count = static_cast<std::int64_t>(list->size());
    }

    try {
      const std::string key = feed_key(item);
      InteractorEvent event{json_pointer_text(item, "/userinfo/user/uin"),
                            json_pointer_text(item, "/userinfo/user/nickname"),
                            json_integer_or_zero(item, "/comm/subid"), json_integer_or_zero(item, "/comm/time")};
      // Must run before the upsert below, which overwrites the fields being read.
      const auto before = stored_event(db, owner, key);
      SQLite::Statement& s = db.statement(kUpsertFeed);
      s.bind(1, owner);
      s.bind(2, key);
      bind_text(s, 3, json_pointer_text(item, "/original/cell_id/cellid"));
      s.bind(4, static_cast<std::int64_t>(event.event_type));
      s.bind(5, static_cast<std::int64_t>(event.event_time));
      bind_text(s, 6, json_pointer_text(item, "/title/title"));
      bind_text(s, 7, json_pointer_text(item, "/original/cell_summary/summary"));
      bind_text(s, 8, json_pointer_text(item, "/summary/summary"));
      bind_text(s, 9, event.actor_uin);
      bind_text(s, 10, event.actor_name);
      bind_text(s, 11, json_pointer_text(item, "/original/cell_userinfo/user/uin"));
      bind_text(s, 12, json_pointer_text(item, "/original/cell_userinfo/user/nickname"));
      s.bind(13, static_cast<std::int64_t>(picture_count));
      bind_kept_text(s, 14, texts.pictures);
      bind_kept_text(s, 15, texts.present(texts.video));
      bind_kept_text(s, 16, texts.present(texts.comments));
      // `texts` lives until the end of this iteration, past exec.
      s.bindNoCopy(17, texts.item);
      s.bind(18, static_cast<std::int64_t>(unix_now_secs(clock)));
      // exec reports the rows the upsert changed, added to the returned total.
      total += static_cast<std::uint64_t>(s.exec());
      // Runs after exec, so the totals settled from archive_feeds already see the new row.
      move_interactor_event(db, owner, before, event);
    } catch (const std::exception& e) {
      return fail("保存动态失败：" + database_error_text(e));
    }
  }
  return total;
}

}  // namespace tessaloom
