#include "archive/browse/deletion.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <unordered_set>

#include "archive/browse/dynamic_copies.h"
#include "archive/interactor_totals.h"
#include "archive/query.h"
#include "archive/transaction.h"
#include "lib/stderr.h"

namespace tessaloom {

// ?1 the owner, ?2 the JSON array of the chosen ids. The events of a dynamic are found through
// its row, so they go before the rows themselves; an id given twice is one dynamic. The dynamics
// are looked up by id ("+" keeps the planner off the owner's indexes, which would walk every
// dynamic of the owner).
const char* const kDeleteDynamicEventsStatement =
    "DELETE FROM archive_feeds WHERE owner_uin=?1 AND cell_id IN "
    "(SELECT cell_id FROM archive_dynamics WHERE id IN (SELECT value FROM json_each(?2)) AND +owner_uin=?1)";
const char* const kDeleteDynamicsStatement =
    "DELETE FROM archive_dynamics WHERE id IN (SELECT value FROM json_each(?2)) AND +owner_uin=?1";

namespace {

namespace fs = std::filesystem;

struct ClearStep {
  const char* sql;
  const char* failure;
};
constexpr ClearStep kClearSteps[] = {
    {"DELETE FROM archive_dynamics WHERE owner_uin=?1", "清空原动态失败："},
    // The interactor totals go with the events they sum.
    {"DELETE FROM archive_interactor_totals WHERE owner_uin=?1", "清空互动记录失败："},
    {"DELETE FROM archive_feeds WHERE owner_uin=?1", "清空互动记录失败："},
    {"DELETE FROM archive_checkpoints WHERE owner_uin=?1", "清空归档续传位置失败："},
    {"DELETE FROM archive_rate_limits WHERE owner_uin=?1", "清空归档频率记录失败："},
};

// A deletion holds the writers' claim for its whole work: refused while an archive run, a batch
// retry or a single retry could still write into the archive, and keeping them out until done.
// The progress record is looked at too, for its broken lock.
Result<WriterClaim> claim_for_deletion(ArchiveState& state) {
  auto claim = claim_archive_writer(state.writers, ArchiveWriter::Deletion);
  if (!claim) return claim;
  if (auto idle = ensure_archive_idle(state); !idle) return idle.failure();
  return claim;
}

// After the commit the deleted dynamics' local copies go too, and the loads making copies of them
// are marked so that they keep none. A copy that cannot go is reported on the standard error
// stream, and the deletion stands.
void remove_copies_of(CopiesInProgress& copies, const shell::Shell& shell, const std::string& uin,
                      const DynamicChoice& chosen) {
  const auto reached = [&](const CopyInProgress& load) { return load.uin == uin && chosen(load.id); };
  mark_deleted_copies(copies, reached, [&] {
    auto data = shell.app_data_dir();
    auto cache = shell.app_cache_dir();
    if (!data || !cache) {
      write_stderr_at_once("无法删除本地副本：" + (data ? cache.error() : data.error()) + "\n");
      return;
    }
    remove_dynamic_copies({*data, *cache}, uin, chosen);
  });
}

// Whether the file system reports metadata for the path (a dangling link counts).
bool present(const fs::path& path) {
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  return !error && status.type() != fs::file_type::not_found;
}

// Removes the file when it is there; a missing file is no error.
Status remove_if_present(const fs::path& path, const std::string& failure) {
  if (!present(path)) return ok_status();
  std::error_code error;
  fs::remove(path, error);
  if (error) return fail(failure + error.message());
  return ok_status();
}

Status remove_folder_if_present(const fs::path& path, const std::string& failure) {
  if (!present(path)) return ok_status();
  std::error_code error;
  fs::remove_all(path, error);
  if (error) return fail(failure + error.message());
  return ok_status();
}

// The video and picture folders, whole.
Status remove_copy_folders(const shell::Shell& shell) {
  auto cache = shell.app_cache_dir();
  if (!cache) return fail("无法获取缓存目录：" + cache.error());
  if (auto removed = remove_folder_if_present(*cache / "videos", "删除视频缓存失败："); !removed) return removed;

  auto data = shell.app_data_dir();
  if (!data) return fail("无法获取图片归档目录：" + data.error());
  return remove_folder_if_present(*data / "images", "删除图片归档失败：");
}

}  // namespace

Result<std::uint64_t> delete_archived_feeds(ArchiveState& archive, QLoginState& login, const ArchiveStore& store,
                                            const shell::Shell& shell, const std::vector<std::int64_t>& ids) {
  const auto claim = claim_for_deletion(archive);
  if (!claim) return claim.failure();
  auto credentials = qzone_credentials(login);
  if (!credentials) return credentials.failure();
  if (ids.empty()) return std::uint64_t{0};
  if (ids.size() > kMaxDeletedFeedsPerCall) return fail("单次最多删除 500 条归档记录");
  auto db = store.open();
  if (!db) return db.failure();
  auto transaction = Transaction::begin(**db, "开始删除事务失败：");
  if (!transaction) return transaction.failure();
  // All chosen dynamics in one statement each: every page of the events is visited once.
  const std::string chosen = nlohmann::json(ids).dump();
  try {
    take_out_interactor_events(**db, credentials->uin, chosen);
    auto& events = (*db)->statement(kDeleteDynamicEventsStatement);
    events.bind(1, credentials->uin);
    events.bind(2, chosen);
    events.exec();
    settle_interactor_totals(**db, credentials->uin);
  } catch (const std::exception& e) {
    return fail("删除动态互动失败：" + database_error_text(e));
  }
  auto deleted = execute(**db, kDeleteDynamicsStatement, "批量删除归档失败：", credentials->uin, chosen);
  if (!deleted) return deleted.failure();
  if (auto committed = transaction->commit("提交删除事务失败："); !committed) return committed.failure();
  const std::unordered_set<std::int64_t> chosen_ids(ids.begin(), ids.end());
  remove_copies_of(archive.copies, shell, credentials->uin,
                   [&chosen_ids](std::int64_t id) { return chosen_ids.contains(id); });
  return static_cast<std::uint64_t>(*deleted);
}

Result<std::uint64_t> clear_archived_feeds(ArchiveState& archive, QLoginState& login, const ArchiveStore& store,
                                           const shell::Shell& shell) {
  const auto claim = claim_for_deletion(archive);
  if (!claim) return claim.failure();
  auto credentials = qzone_credentials(login);
  if (!credentials) return credentials.failure();
  auto db = store.open();
  if (!db) return db.failure();
  // All four or none: an account left with events but no dynamics, or with a checkpoint that
  // resumes past what was deleted, would be a half-cleared archive.
  // A transaction that cannot begin or commit fails the clear as a whole, with the first text.
  const std::string clear_failure = kClearSteps[0].failure;
  auto transaction = Transaction::begin(**db, clear_failure);
  if (!transaction) return transaction.failure();
  std::uint64_t deleted = 0;
  for (const auto& step : kClearSteps) {
    auto changed = execute(**db, step.sql, step.failure, credentials->uin);
    if (!changed) return changed.failure();
    if (&step == &kClearSteps[0]) deleted = static_cast<std::uint64_t>(*changed);
  }
  if (auto committed = transaction->commit(clear_failure); !committed) return committed.failure();
  remove_copies_of(archive.copies, shell, credentials->uin, [](std::int64_t) { return true; });
  return deleted;
}

Status delete_all_app_data(ArchiveState& archive, QLoginState& login, const ArchiveStore& store, shell::Shell& shell) {
  const auto claim = claim_for_deletion(archive);
  if (!claim) return claim.failure();
  clear_login_session(login);
  auto database = store.database_path();
  if (!database) return database.failure();
  // Connections kept open on the file would go on writing into the deleted file.
  release_archive_database_file(*database);
  for (const auto& path : {*database, fs::path(database->native() + "-wal"), fs::path(database->native() + "-shm")})
    if (auto removed = remove_if_present(path, "删除应用数据库失败："); !removed) return removed;

  // Every load under way is marked, after the database file went, so that it keeps no copy.
  Status copies_removed = ok_status();
  mark_deleted_copies(
      archive.copies, [](const CopyInProgress&) { return true; }, [&] { copies_removed = remove_copy_folders(shell); });
  if (!copies_removed) return copies_removed;

  // The web view's copies of the session (its cookies) and whatever the sites left in it.
  if (auto cleared = shell.clear_web_view_data(); !cleared) return fail("删除网页数据失败：" + cleared.error());

  (void)with_progress(archive, [](ArchiveProgress& p) { p = idle_archive_progress(); });
  return ok_status();
}

}  // namespace tessaloom
