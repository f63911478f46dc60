// The store's connection for callers that still take the application.

#include "app/app.h"
#include "archive/database.h"

namespace tessaloom {

Result<ArchiveDatabase> open_archive_database(App& app) { return app.store.open(); }

}  // namespace tessaloom
