// The feed items of one page stored as the archive run stores them, in a transaction on a
// temporary archive file that is rolled back after each input. The input is the page's item
// list as JSON (a value that is no list is stored as a list of one).
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include <SQLiteCpp/Statement.h>

#include "app/app.h"
#include "archive/browse/media_urls.h"
#include "archive/database.h"
#include "archive/ingest.h"
#include "archive/json_text.h"
#include "fuzz/fuzz_support.h"
#include "qzone/response.h"
#include "shell/headless/headless_shell.h"

using namespace tessaloom;

namespace {

using nlohmann::json;

constexpr const char* kOwner = "10001";

std::filesystem::path temporary_folder() {
  std::string name = (std::filesystem::temp_directory_path() / "tessaloom-fuzz-ingest-XXXXXX").string();
  if (!mkdtemp(name.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  return name;
}

shell::HeadlessOptions options_under(const std::filesystem::path& root) {
  shell::HeadlessOptions options;
  options.data_dir = root / "data";
  options.cache_dir = root / "cache";
  return options;
}

// An application over a temporary folder, with one archive connection held for the whole run.
struct Archive {
  Archive()
      : root(temporary_folder()),
        shell(options_under(root)),
        clock(std::chrono::system_clock::time_point(std::chrono::seconds(1'750'000'000))),
        login(std::move(new_login_state(production_endpoints())).value()),
        store([this] { return shell.app_data_dir(); }, clock) {
    auto opened = store.open();
    if (!opened) {
      std::fprintf(stderr, "cannot open the archive: %s\n", opened.error().c_str());
      std::abort();
    }
    db = std::move(*opened);
  }
  ~Archive() {
    db.reset();
    release_archive_database_file(root / "data" / kArchiveDatabaseFile);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  std::filesystem::path root;
  shell::HeadlessShell shell;
  ManualClock clock;
  ArchiveState archive;
  std::unique_ptr<QLoginState> login;
  RecycleAuthState recycle;
  TaskRunner tasks;
  ArchiveStore store;
  ArchiveDatabase db;
};

Archive& archive() {
  static Archive instance;
  return instance;
}

std::optional<std::string> text_or_null(SQLite::Statement& row, int column) {
  if (row.getColumn(column).getType() != SQLITE_TEXT) return std::nullopt;
  return row.getColumn(column).getString();
}

// Every event row holds the last item stored under its key, in the archive's text, which reads
// back as the same item.
void check_event_rows(ArchiveConnection& db, const json& items) {
  std::map<std::string, const json*> last_by_key;
  for (const json& item : items) last_by_key[feed_key(item)] = &item;
  SQLite::Statement rows(db, "SELECT feed_key,raw_json FROM archive_feeds WHERE owner_uin=?1");
  rows.bind(1, kOwner);
  std::size_t count = 0;
  while (rows.executeStep()) {
    ++count;
    const auto found = last_by_key.find(rows.getColumn(0).getString());
    fuzz::require(found != last_by_key.end(), "every event row comes from an item");
    const std::string raw = rows.getColumn(1).getString();
    fuzz::require(raw == found->second->dump(-1, ' ', false, json::error_handler_t::replace),
                  "an item is stored as the JSON library writes it");
    auto again = parse_json_document(raw);
    fuzz::require(again.ok(), "a stored item reads back");
    fuzz::require(json_text(*again) == raw, "a stored item reads back the same");
  }
  fuzz::require(count == last_by_key.size(), "one event row per item key");
}

// The media counts stored with each dynamic are those its stored blocks give when read back.
void check_dynamics(ArchiveConnection& db) {
  SQLite::Statement rows(db,
                         "SELECT pictures_json,video_json,media_photos,media_video,raw_original_json "
                         "FROM archive_dynamics WHERE owner_uin=?1");
  rows.bind(1, kOwner);
  while (rows.executeStep()) {
    const auto pictures = text_or_null(rows, 0);
    const auto video = text_or_null(rows, 1);
    fuzz::require(rows.getColumn(2).getInt64() == static_cast<std::int64_t>(picture_urls(pictures).size()),
                  "the stored picture count is the stored block's");
    fuzz::require(rows.getColumn(3).getInt64() == (video_urls(video).empty() ? 0 : 1),
                  "the stored video count is the stored block's");
    fuzz::require(parse_json_document(rows.getColumn(4).getString()).ok(), "a stored dynamic reads back");
  }
}

// Every stored row of both tables, each value with its type.
std::string stored_rows(ArchiveConnection& db) {
  std::string rows;
  for (const char* query : {"SELECT * FROM archive_feeds ORDER BY id", "SELECT * FROM archive_dynamics ORDER BY id"}) {
    SQLite::Statement row(db, query);
    while (row.executeStep()) {
      for (int i = 0; i < row.getColumnCount(); ++i) {
        rows += std::to_string(row.getColumn(i).getType()) + ':' + row.getColumn(i).getString() + '\x1f';
      }
      rows += '\n';
    }
  }
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto document = parse_json_document(fuzz::text_of(data, size));
  if (!document) return 0;
  const json items = document->is_array() ? std::move(*document) : json::array({std::move(*document)});

  ArchiveConnection& db = *archive().db;
  auto transaction = Transaction::begin(db, "");
  fuzz::require(transaction.ok(), "a transaction begins");
  auto stored = store_feed_items(db, kOwner, items, archive().clock);
  if (!stored) {
    std::fprintf(stderr, "store_feed_items failed: %s\n", stored.error().c_str());
    std::abort();
  }
  fuzz::require(*stored == items.size(), "every item is written");
  check_event_rows(db, items);
  check_dynamics(db);
  // A page stored again, as a retried page is, changes nothing.
  const std::string first = stored_rows(db);
  auto again = store_feed_items(db, kOwner, items, archive().clock);
  fuzz::require(again && *again == items.size(), "a page is stored again");
  fuzz::require(stored_rows(db) == first, "storing a page again changes nothing");
  return 0;
}
