#include "archive/browse/feed_listing.h"

#include <algorithm>

#include <SQLiteCpp/Statement.h>

#include "archive/browse/category.h"
#include "archive/row_columns.h"
#include "archive/browse/stored_comments.h"
#include "archive/database.h"
#include "qlogin/login_state.h"

namespace tessaloom {
namespace {

constexpr const char* kCountQuery = "SELECT COUNT(*) FROM archive_dynamics WHERE owner_uin=?1 AND category=?2";

constexpr const char* kListJobFailed = "归档查询任务异常退出：";
constexpr const char* kCountJobFailed = "归档统计任务异常退出：";

// Runs `job` on the blocking pool: the job's own answer, or `prefix` + the description of a job
// that did not end normally.
template <class T, class Job>
Result<T> run_archive_job(App& app, const char* prefix, Job job) {
  auto outcome = app.tasks.run_blocking<Result<T>>([&job]() -> Result<Result<T>> { return Result<T>(job()); });
  if (!outcome) return fail(prefix + outcome.error());
  return std::move(outcome).value();
}

}  // namespace

const std::string& archived_feed_page_query() {
  // Equal publication times are ordered by row id, so that paging neither repeats nor drops a row.
  static const std::string query = std::string(kDynamicColumns) +
                                   "FROM archive_dynamics d WHERE d.owner_uin=?1 AND d.category=?2\n"
                                   "ORDER BY d.published_at ASC,d.id ASC LIMIT ?3 OFFSET ?4";
  return query;
}

Result<std::vector<ArchivedDynamic>> query_archived_feed_page(App& app, const std::string& owner,
                                                              const std::string& category, std::uint32_t limit,
                                                              std::uint32_t offset) {
  auto db = open_archive_database(app);
  if (!db) return db.failure();
  // The dynamics, their counts and their events come from one snapshot of the archive.
  auto snapshot = Transaction::begin(**db, "读取归档失败：");
  if (!snapshot) return snapshot.failure();
  std::vector<ArchivedDynamic> dynamics;
  {
    std::optional<SQLite::Statement> query;
    try {
      query.emplace(**db, archived_feed_page_query());
    } catch (const std::exception& e) {
      return fail("读取归档失败：" + database_error_text(e));
    }
    try {
      query->bind(1, owner);
      query->bind(2, category);
      query->bind(3, static_cast<std::int64_t>(std::clamp<std::uint32_t>(limit, 1, kMaxFeedPageSize)));
      query->bind(4, static_cast<std::int64_t>(offset));
    } catch (const std::exception& e) {
      return fail("查询归档失败：" + database_error_text(e));
    }
    auto rows = read_archived_dynamics(*query);
    if (!rows) return fail("读取归档记录失败：" + rows.error());
    dynamics = std::move(rows).value();
  }
  if (auto filled = fill_dynamic_comments(**db, dynamics); !filled) return filled.failure();
  if (auto filled = fill_dynamic_likes(**db, dynamics); !filled) return filled.failure();
  return dynamics;
}

Result<std::uint64_t> count_archived_category(App& app, const std::string& owner, const std::string& category) {
  auto db = open_archive_database(app);
  if (!db) return db.failure();
  try {
    SQLite::Statement count(**db, kCountQuery);
    count.bind(1, owner);
    count.bind(2, category);
    if (!count.executeStep()) return fail("统计归档数量失败：统计没有返回结果");
    auto value = integer_column(count, 0);
    if (!value) return fail("统计归档数量失败：" + value.error());
    return static_cast<std::uint64_t>(std::max<std::int64_t>(*value, 0));
  } catch (const std::exception& e) {
    return fail("统计归档数量失败：" + database_error_text(e));
  }
}

CommandResult list_archived_feeds_command(App& app, const nlohmann::json& args) {
  const std::string category = args.at("category").get<std::string>();
  if (auto checked = check_archive_category(category); !checked) return checked.failure();
  auto credentials = qzone_credentials(app.login);
  if (!credentials) return credentials.failure();
  const auto limit = args.at("limit").get<std::uint32_t>();
  const auto offset = args.at("offset").get<std::uint32_t>();
  auto page = run_archive_job<std::vector<ArchivedDynamic>>(app, kListJobFailed, [&] {
    return query_archived_feed_page(app, credentials->uin, category, limit, offset);
  });
  if (!page) return page.failure();
  return archived_dynamics_text(*page);
}

CommandResult count_archived_feeds_command(App& app, const nlohmann::json& args) {
  const std::string category = args.at("category").get<std::string>();
  if (auto checked = check_archive_category(category); !checked) return checked.failure();
  auto credentials = qzone_credentials(app.login);
  if (!credentials) return credentials.failure();
  auto count = run_archive_job<std::uint64_t>(app, kCountJobFailed,
                                              [&] { return count_archived_category(app, credentials->uin, category); });
  if (!count) return count.failure();
  return std::to_string(*count);
}

}  // namespace tessaloom
