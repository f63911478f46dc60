#include "archive/browse/export_command.h"

#include <algorithm>
#include <future>
#include <memory>
#include <span>

#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include "archive/browse/category.h"
#include "archive/browse/export_document.h"
#include "archive/browse/stored_comments.h"
#include "archive/database.h"
#include "archive/json_text.h"
#include "qlogin/login_state.h"

namespace tessaloom {
namespace {

constexpr EventQueryErrors kExportCommentErrors{"准备导出评论失败：", "查询导出评论失败："};
constexpr EventQueryErrors kExportLikeErrors{"准备导出点赞查询失败：", "查询导出点赞用户失败："};
constexpr std::size_t kDynamicsPerPart = 2000;
constexpr std::size_t kMaxParts = 4;
constexpr const char* kNothingChosen = "请先选择需要导出的归档";
constexpr const char* kNothingToExport = "当前分类没有可以导出的归档";

// The dynamics of an export as read, each with its stored media blocks: the addresses are taken
// from the blocks later, in the parts that read the likes and comments.
struct ExportRows {
  std::vector<ArchivedDynamic> dynamics;
  std::vector<OptionalText> pictures_json;
  std::vector<OptionalText> video_json;
};

Result<ExportRows> read_export_rows(SQLite::Database& db, const std::string& owner, const std::string& category,
                                    const std::optional<std::vector<std::int64_t>>& ids) {
  std::optional<SQLite::Statement> query;
  try {
    query.emplace(db, export_dynamics_query(ids.has_value()));
  } catch (const std::exception& e) {
    return fail("准备导出查询失败：" + database_error_text(e));
  }
  try {
    query->bind(1, owner);
    query->bind(2, category);
    if (ids) query->bind(3, nlohmann::json(*ids).dump());
  } catch (const std::exception& e) {
    return fail("查询导出内容失败：" + database_error_text(e));
  }
  ExportRows rows;
  try {
    while (query->executeStep()) {
      OptionalText pictures_json, video_json;
      auto dynamic = archived_dynamic_columns_from_row(*query, pictures_json, video_json);
      if (!dynamic) return fail("读取导出内容失败：" + dynamic.error());
      rows.dynamics.push_back(std::move(dynamic).value());
      rows.pictures_json.push_back(std::move(pictures_json));
      rows.video_json.push_back(std::move(video_json));
    }
  } catch (const std::exception& e) {
    return fail("读取导出内容失败：" + database_error_text(e));
  }
  return rows;
}

// Consecutive dynamics of an export, from `first` on, with their stored media blocks.
struct ExportPart {
  std::span<ArchivedDynamic> dynamics;
  std::span<OptionalText> pictures_json;
  std::span<OptionalText> video_json;
};

ExportPart export_part(ExportRows& rows, std::size_t first, std::size_t count) {
  return {std::span(rows.dynamics).subspan(first, count), std::span(rows.pictures_json).subspan(first, count),
          std::span(rows.video_json).subspan(first, count)};
}

// The media addresses, likes and comments of a part: every comment before the first like, each
// statement prepared once on `db`. The stored media blocks are let go once read.
Status fill_export_part(SQLite::Database& db, const ExportPart& part) {
  // One read transaction for the part: each statement on its own would take and let go of the
  // file's read lock, which for a long list is more work than many of the reads themselves.
  const bool own_transaction = sqlite3_get_autocommit(db.getHandle()) != 0;
  if (own_transaction)
    if (auto begun = begin_transaction(db, "读取导出内容失败："); !begun) return begun;
  struct EndRead {
    SQLite::Database& db;
    bool own;
    ~EndRead() {
      if (own) rollback_if_open(db);
    }
  } end_read{db, own_transaction};
  for (std::size_t i = 0; i < part.dynamics.size(); ++i) {
    set_dynamic_media(part.dynamics[i], part.pictures_json[i], part.video_json[i]);
    part.pictures_json[i].reset();
    part.video_json[i].reset();
  }
  if (auto filled = fill_dynamic_comments(db, part.dynamics, kExportCommentErrors); !filled) return filled;
  return fill_dynamic_likes(db, part.dynamics, kExportLikeErrors);
}

}  // namespace

const std::string& export_dynamics_query(bool chosen) {
  // Oldest first; dynamics published in the same second stand in the order they were archived,
  // so that chosen dynamics keep exactly their places in the whole category.
  static const std::string category = std::string(kDynamicColumns) +
                                      "FROM archive_dynamics d WHERE d.owner_uin=?1 AND d.category=?2\n"
                                      "ORDER BY d.published_at ASC,d.id ASC";
  // The chosen ids are looked up by row id: the unary plus keeps the planner off the owner's
  // indexes, through which it would walk the whole category to find a few rows.
  static const std::string ids = std::string(kDynamicColumns) +
                                 "FROM archive_dynamics d WHERE +d.owner_uin=?1 AND d.category=?2\n"
                                 "AND d.id IN (SELECT value FROM json_each(?3))\n"
                                 "ORDER BY d.published_at ASC,d.id ASC";
  return chosen ? ids : category;
}

Result<std::vector<ArchivedDynamic>> load_export_dynamics(App& app, SQLite::Database& db, const std::string& owner,
                                                          const std::string& category,
                                                          const std::optional<std::vector<std::int64_t>>& ids) {
  auto rows = read_export_rows(db, owner, category, ids);
  if (!rows) return rows.failure();

  // Reading the likes and comments (and parsing the stored blocks) is most of an export's work,
  // so a long list is read in up to four parts at once: the first on `db`, the others as tasks on
  // connections of their own. Every part is awaited before the list is used.
  const std::size_t size = rows->dynamics.size();
  const std::size_t parts = std::clamp<std::size_t>(size / kDynamicsPerPart, 1, kMaxParts);
  const std::size_t per_part = (size + parts - 1) / parts;
  std::vector<std::future<Status>> later_parts;
  for (std::size_t start = per_part; start < size; start += per_part) {
    auto done = std::make_shared<std::promise<Status>>();
    later_parts.push_back(done->get_future());
    app.tasks.spawn([&app, done, part = export_part(*rows, start, std::min(per_part, size - start))] {
      try {
        auto own = open_archive_database(app);
        done->set_value(own ? fill_export_part(**own, part) : Status(own.failure()));
      } catch (const std::exception& e) {
        done->set_value(fail(std::string("读取导出内容失败：") + e.what()));
      }
    });
  }
  Status first = fill_export_part(db, export_part(*rows, 0, std::min(per_part, size)));
  for (auto& part : later_parts) {
    Status filled = part.get();
    if (first && !filled) first = filled;
  }
  if (!first) return first.failure();
  return std::move(rows->dynamics);
}

Result<std::string> export_archived_html(App& app, const std::string& category,
                                         const std::optional<std::vector<std::int64_t>>& ids) {
  if (auto valid = check_archive_category(category); !valid) return valid.failure();
  auto credentials = qzone_credentials(app.login);
  if (!credentials) return credentials.failure();
  if (ids && ids->empty()) return fail(kNothingChosen);

  auto db = open_archive_database(app);
  if (!db) return db.failure();
  auto dynamics = load_export_dynamics(app, **db, credentials->uin, category, ids);
  if (!dynamics) return dynamics.failure();
  if (dynamics->empty()) return fail(kNothingToExport);
  return render_export_document(category_label(category), credentials->uin, *dynamics);
}

std::string export_answer(std::string_view document) {
  // Written in one pass into a buffer of about its final size.
  std::string answer;
  answer.reserve(document.size() + document.size() / 8 + 2);
  append_json_string(answer, document);
  return answer;
}

CommandResult export_archived_html_command(App& app, const nlohmann::json& args) {
  std::optional<std::vector<std::int64_t>> ids;
  if (const auto found = args.find("ids"); found != args.end() && !found->is_null())
    ids = found->get<std::vector<std::int64_t>>();
  auto document = export_archived_html(app, args.at("category").get<std::string>(), ids);
  if (!document) return document.failure();
  return export_answer(*document);
}

}  // namespace tessaloom
