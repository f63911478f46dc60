#include "archive/browse/export_command.h"

#include <SQLiteCpp/Statement.h>

#include "archive/browse/category.h"
#include "archive/browse/export_document.h"
#include "archive/browse/stored_comments.h"
#include "archive/database.h"
#include "qlogin/login_state.h"

namespace tessaloom {
namespace {

// The category's dynamics, oldest first; dynamics published in the same second stand in the order
// they were archived, so that a chosen subset keeps exactly its place in the whole category.
const std::string kExportDynamics = std::string(kDynamicColumns) +
    "FROM archive_dynamics d WHERE d.owner_uin=?1 AND d.category=?2 ORDER BY d.published_at ASC,d.id ASC";

// The same for the chosen ids (?3, a JSON array). The ids are looked up by row id; the unary plus
// keeps the planner off the owner's time index, which would walk the whole category to find them.
const std::string kExportChosenDynamics = std::string(kDynamicColumns) +
    "FROM archive_dynamics d WHERE +d.owner_uin=?1 AND d.category=?2 AND d.id IN (SELECT value FROM json_each(?3))\n"
    "ORDER BY d.published_at ASC,d.id ASC";

constexpr EventQueryErrors kExportCommentErrors{"准备导出评论失败：", "查询导出评论失败："};
constexpr EventQueryErrors kExportLikeErrors{"准备导出点赞查询失败：", "查询导出点赞用户失败："};
constexpr const char* kNothingChosen = "请先选择需要导出的归档";
constexpr const char* kNothingToExport = "当前分类没有可以导出的归档";

Result<std::vector<ArchivedDynamic>> read_export_rows(SQLite::Database& db, const std::string& owner,
                                                      const std::string& category,
                                                      const std::optional<std::vector<std::int64_t>>& ids) {
  std::optional<SQLite::Statement> query;
  try {
    query.emplace(db, ids ? kExportChosenDynamics : kExportDynamics);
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
  std::vector<ArchivedDynamic> dynamics;
  try {
    while (query->executeStep()) {
      auto dynamic = archived_dynamic_from_row(*query);
      if (!dynamic) return fail("读取导出内容失败：" + dynamic.error());
      dynamics.push_back(std::move(dynamic).value());
    }
  } catch (const std::exception& e) {
    return fail("读取导出内容失败：" + database_error_text(e));
  }
  return dynamics;
}

}  // namespace

Result<std::vector<ArchivedDynamic>> load_export_dynamics(SQLite::Database& db, const std::string& owner,
                                                          const std::string& category,
                                                          const std::optional<std::vector<std::int64_t>>& ids) {
  auto dynamics = read_export_rows(db, owner, category, ids);
  if (!dynamics) return dynamics.failure();
  // Every comment is read before the first like, each statement prepared once.
  if (auto filled = fill_dynamic_comments(db, *dynamics, kExportCommentErrors); !filled) return filled.failure();
  if (auto filled = fill_dynamic_likes(db, *dynamics, kExportLikeErrors); !filled) return filled.failure();
  return dynamics;
}

Result<std::string> export_archived_html(App& app, const std::string& category,
                                         const std::optional<std::vector<std::int64_t>>& ids) {
  if (auto valid = check_archive_category(category); !valid) return valid.failure();
  auto credentials = qzone_credentials(app.login);
  if (!credentials) return credentials.failure();
  if (ids && ids->empty()) return fail(kNothingChosen);

  auto db = open_archive_database(app);
  if (!db) return db.failure();
  auto dynamics = load_export_dynamics(**db, credentials->uin, category, ids);
  if (!dynamics) return dynamics.failure();
  if (dynamics->empty()) return fail(kNothingToExport);
  return render_export_document(category_label(category), credentials->uin, *dynamics);
}

CommandResult export_archived_html_command(App& app, const nlohmann::json& args) {
  std::optional<std::vector<std::int64_t>> ids;
  if (const auto found = args.find("ids"); found != args.end() && !found->is_null())
    ids = found->get<std::vector<std::int64_t>>();
  auto document = export_archived_html(app, args.at("category").get<std::string>(), ids);
  if (!document) return document.failure();
  // The document holds stored texts as they are; bytes that are not UTF-8 are replaced so that
  // the answer is always a JSON string.
  return nlohmann::json(std::move(document).value())
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tessaloom
