#pragma once
// The archive's one way to its database: where the file lives, the connections to it and the
// schema every connection finds brought up to date.

#include <filesystem>
#include <functional>

#include "archive/connection_pool.h"
#include "lib/clock.h"
#include "lib/result.h"

namespace tessaloom {

inline constexpr const char* kArchiveDatabaseFile = "tessaloom.sqlite3";

// Where the application keeps its data; asked on every open, as the folder may be known only
// once the application runs.
using DataFolder = std::function<Result<std::filesystem::path>()>;

class ArchiveStore {
 public:
  // `clock` stamps the rows an older file's migration writes.
  ArchiveStore(DataFolder data_folder, const Clock& clock);

  // The application-data folder; its failure text is "无法获取应用数据目录：" + the reason.
  Result<std::filesystem::path> data_folder() const;
  // The database file in the application-data folder, which is created (owner-only) when missing.
  Result<std::filesystem::path> database_path() const;

  // A connection of its own with the current schema: busy timeout 5 s, WAL, foreign keys, and an
  // older file brought up to the newest schema once. The connection is one no other caller holds,
  // outside any transaction; an idle one from an earlier caller is reused when there is one.
  Result<ArchiveDatabase> open() const;

 private:
  DataFolder data_folder_;
  const Clock& clock_;
};

}  // namespace tessaloom
