#pragma once
// Connections to an archive file are kept after use instead of closed, and the write-ahead log is
// copied back into the file by a background thread instead of by the committing caller.

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace tessaloom {

struct ArchiveFile;

// How long a connection waits for another one's lock before it fails.
inline constexpr int kArchiveBusyTimeoutMs = 5000;

// A connection to an archive file, which keeps the statements its users run again and again.
class ArchiveConnection : public SQLite::Database {
 public:
  using SQLite::Database::Database;

  // The statement for `sql`, prepared on first use and kept with the connection; it comes
  // reset, with nothing bound. Not for a statement that is still being stepped through.
  SQLite::Statement& statement(const std::string& sql);
  // Resets every kept statement and drops its bound values; false when another statement of
  // the connection is still alive.
  bool reset_statements();

 private:
  std::map<std::string, SQLite::Statement, std::less<>> statements_;
};

// Hands a connection back to its file's idle connections when the caller is done with it.
struct ReturnArchiveConnection {
  std::shared_ptr<ArchiveFile> file;
  void operator()(ArchiveConnection* db) const;
};
using ArchiveDatabase = std::unique_ptr<ArchiveConnection, ReturnArchiveConnection>;

// An idle connection to the file, or an empty handle for a new one (see attach_new_connection).
// Either way, the connection goes back to the pool when the handle is dropped, provided it is
// then in the state of a new one: outside any transaction, with no statement left.
ArchiveDatabase take_pooled_connection(const std::filesystem::path& path);

// Puts a newly opened connection into an empty handle and has its commits checkpointed in the
// background.
void attach_new_connection(ArchiveDatabase& handle, std::unique_ptr<ArchiveConnection> db);

// Stops the file's checkpointer and closes its idle connections, and those still in use once
// they are handed back; call it before the file is deleted.
void release_archive_database_file(const std::filesystem::path& path);

}  // namespace tessaloom
