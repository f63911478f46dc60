#include "archive/connection_pool.h"

#include <sqlite3.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tessaloom {

// Reusing connections spares every store step a new connection (reading and parsing the schema,
// a cold page cache) and, when it was the last one to the file, the close that copies the whole
// write-ahead log back and syncs it.
//
// Copying the log back (a checkpoint, with its two syncs) is due every 256 pages of log (4 MiB
// with the page size of new files); it cost a store step more than the step itself, so a thread
// of the file's own does it while the callers go on. A checkpoint never waits for readers or
// writers. The log only starts over when a writer finds all of it copied, which under a steady
// stream of commits may not happen on its own: past four times that size, the committing
// connection checkpoints too (little is left to copy by then), as SQLite itself would have done,
// and its next transaction starts the log over.
constexpr int kCheckpointPages = 256;
constexpr int kInlineCheckpointPages = 4 * kCheckpointPages;
constexpr std::size_t kMaxIdleConnections = 4;

struct ArchiveFile {
  explicit ArchiveFile(std::filesystem::path file_path) : path(std::move(file_path)) {}
  ~ArchiveFile() { stop(); }
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  // Asks the checkpointer for a checkpoint; false when there is none to ask.
  bool request_checkpoint();
  // Ends the checkpointer and closes the idle connections; connections handed back later close.
  void stop();

  const std::filesystem::path path;
  std::mutex mutex;
  std::condition_variable wake;
  bool released = false;
  bool checkpoint_due = false;
  std::vector<std::unique_ptr<ArchiveConnection>> idle;
  std::thread checkpointer;  // started when the first checkpoint is due

 private:
  void run_checkpoints();
};

namespace {

void checkpoint_now(sqlite3* db, const char* schema) {
  (void)sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

// Called by SQLite after every commit with the number of pages in the log.
int on_commit(void* context, sqlite3* db, const char* schema, int log_pages) {
  auto* file = static_cast<ArchiveFile*>(context);
  if (log_pages >= kInlineCheckpointPages || (log_pages >= kCheckpointPages && !file->request_checkpoint()))
    checkpoint_now(db, schema);
  return SQLITE_OK;
}

std::mutex files_mutex;
std::map<std::filesystem::path, std::shared_ptr<ArchiveFile>> files;

std::shared_ptr<ArchiveFile> archive_file(const std::filesystem::path& path) {
  std::lock_guard lock(files_mutex);
  auto& file = files[path];
  if (!file) file = std::make_shared<ArchiveFile>(path);
  return file;
}

}  // namespace

bool ArchiveFile::request_checkpoint() {
  std::lock_guard lock(mutex);
  if (released) return false;
  if (!checkpointer.joinable()) {
    try {
      checkpointer = std::thread([this] { run_checkpoints(); });
    } catch (const std::system_error&) {
      return false;
    }
  }
  checkpoint_due = true;
  wake.notify_one();
  return true;
}

void ArchiveFile::run_checkpoints() {
  std::unique_ptr<SQLite::Database> db;
  std::unique_lock lock(mutex);
  while (true) {
    wake.wait(lock, [this] { return checkpoint_due || released; });
    if (released) break;
    checkpoint_due = false;
    lock.unlock();
    try {
      if (!db) {
        db = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE);
        // A connection only joins the log once it has read something.
        db->exec("SELECT COUNT(*) FROM sqlite_master");
      }
      checkpoint_now(db->getHandle(), "main");
    } catch (const std::exception&) {
      // The file cannot be opened now; the committing connections checkpoint once the log has
      // grown past their limit.
      db.reset();
    }
    lock.lock();
  }
  lock.unlock();
  db.reset();
}

void ArchiveFile::stop() {
  std::vector<std::unique_ptr<ArchiveConnection>> closing;
  std::thread thread;
  {
    std::lock_guard lock(mutex);
    released = true;
    closing.swap(idle);
    thread.swap(checkpointer);
  }
  wake.notify_all();
  if (thread.joinable()) thread.join();
}

SQLite::Statement& ArchiveConnection::statement(const std::string& sql) {
  auto found = statements_.find(sql);
  if (found == statements_.end()) found = statements_.emplace(sql, SQLite::Statement(*this, sql)).first;
  SQLite::Statement& statement = found->second;
  (void)statement.tryReset();
  statement.clearBindings();
  return statement;
}

bool ArchiveConnection::reset_statements() {
  for (auto& [sql, statement] : statements_) {
    (void)statement.tryReset();
    statement.clearBindings();
  }
  std::size_t alive = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(getHandle(), nullptr); s; s = sqlite3_next_stmt(getHandle(), s)) ++alive;
  return alive == statements_.size();
}

void ReturnArchiveConnection::operator()(ArchiveConnection* raw) const {
  std::unique_ptr<ArchiveConnection> db(raw);  // closed on every way out but the pool
  if (!db || !file) return;
  sqlite3* handle = db->getHandle();
  if (!db->reset_statements()) return;
  if (sqlite3_get_autocommit(handle) == 0) (void)sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
  if (sqlite3_get_autocommit(handle) == 0) return;
  std::lock_guard lock(file->mutex);
  if (file->released || file->idle.size() >= kMaxIdleConnections) return;
  file->idle.push_back(std::move(db));
}

ArchiveDatabase take_pooled_connection(const std::filesystem::path& path) {
  auto file = archive_file(path);
  std::unique_ptr<ArchiveConnection> db;
  {
    std::lock_guard lock(file->mutex);
    if (!file->idle.empty()) {
      db = std::move(file->idle.back());
      file->idle.pop_back();
    }
  }
  if (!db) return ArchiveDatabase(nullptr, ReturnArchiveConnection{std::move(file)});
  int moved = 0;
  if (sqlite3_file_control(db->getHandle(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && !moved)
    return ArchiveDatabase(db.release(), ReturnArchiveConnection{std::move(file)});
  // The file was deleted or replaced behind the program's back: writing through the connections
  // still open on the old one would lose the data, so they all go and the path opens anew.
  db.reset();
  release_archive_database_file(path);
  return ArchiveDatabase(nullptr, ReturnArchiveConnection{archive_file(path)});
}

void attach_new_connection(ArchiveDatabase& handle, std::unique_ptr<ArchiveConnection> db) {
  sqlite3_wal_hook(db->getHandle(), on_commit, handle.get_deleter().file.get());
  handle.reset(db.release());
}

void release_archive_database_file(const std::filesystem::path& path) {
  std::shared_ptr<ArchiveFile> file;
  {
    std::lock_guard lock(files_mutex);
    const auto found = files.find(path);
    if (found == files.end()) return;
    file = std::move(found->second);
    files.erase(found);
  }
  file->stop();
}

}  // namespace tessaloom
