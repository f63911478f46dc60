#pragma once
// The archive file's schema. Its changes are numbered and each runs once per file: the file
// records the last one it went through in PRAGMA user_version. A file of version 0 may be of any
// older shape (down to the five tables and three indexes of the first version, or nothing at all),
// so the early changes look at what the file has before they change it.

#include "archive/connection_pool.h"
#include "lib/clock.h"
#include "lib/result.h"

namespace tessaloom {

// 1 the tables and their first indexes; 2 the checkpoint counters; 3 the dynamics' category;
// 4 their media counts; 5 the browsing indexes; 6 the interactor totals; 7 the dynamics of a file
// written before they had a table of their own; 8 every dynamic's category.
inline constexpr int kArchiveSchemaVersion = 8;

// Brings the connection's file to the newest schema in one write transaction, and records the
// version. A file whose tables or indexes are not all there (one changed by hand) goes through
// every change again. Answers the number of changes run: 0 for an up-to-date file, which is only
// read. `clock` stamps the rows written.
Result<int> bring_schema_up(ArchiveConnection& db, const Clock& clock);

// Counts the media of every dynamic that has a stored block without its count (a block written
// without its count). Best effort: while the file is busy with a writer, or when counting fails,
// the counts stay missing and the timeline reads those rows' blocks instead.
void count_media(ArchiveConnection& db);

}  // namespace tessaloom
