#pragma once
// Connections to an archive file are kept after use instead of closed, and the write-ahead log is
// copied back into the file by a background thread instead of by the committing caller.

#include <filesystem>
#include <memory>

#include <SQLiteCpp/Database.h>

namespace tessaloom {

struct ArchiveFile;

// Hands a connection back to its file's idle connections when the caller is done with it.
struct ReturnArchiveConnection {
  std::shared_ptr<ArchiveFile> file;
  void operator()(SQLite::Database* db) const;
};
using ArchiveDatabase = std::unique_ptr<SQLite::Database, ReturnArchiveConnection>;

// An idle connection to the file, or an empty handle for a new one (see attach_new_connection).
// Either way, the connection goes back to the pool when the handle is dropped, provided it is
// then in the state of a new one: outside any transaction, with no statement left.
ArchiveDatabase take_pooled_connection(const std::filesystem::path& path);

// Puts a newly opened connection into an empty handle and has its commits checkpointed in the
// background.
void attach_new_connection(ArchiveDatabase& handle, std::unique_ptr<SQLite::Database> db);

// Stops the file's checkpointer and closes its idle connections, and those still in use once
// they are handed back; call it before the file is deleted.
void release_archive_database_file(const std::filesystem::path& path);

}  // namespace tessaloom
