#include "archive/browse/export_command.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include "archive/browse/category.h"
#include "archive/browse/export_document.h"
#include "archive/browse/records.h"
#include "archive/browse/stored_comments.h"
#include "archive/error_text.h"
#include "archive/json_text.h"
#include "archive/query.h"
#include "archive/transaction.h"
#include "lib/processors.h"

namespace tessaloom {
namespace {

constexpr EventQueryErrors kExportCommentErrors{"准备导出评论失败：", "查询导出评论失败："};
constexpr EventQueryErrors kExportLikeErrors{"准备导出点赞查询失败：", "查询导出点赞用户失败："};
constexpr const char* kExportPrepareFailed = "准备导出查询失败：";
constexpr const char* kExportReadFailed = "读取导出内容失败：";
constexpr const char* kNothingChosen = "请先选择需要导出的归档";
constexpr const char* kNothingToExport = "当前分类没有可以导出的归档";
// A long export is read and written a part at a time, on up to eight connections at once: parts
// small enough that a part's records and text stay small and the readers share the work evenly.
// The cards of a part that is answered as JSON are escaped a few at a time.
constexpr std::size_t kDynamicsPerPart = 1000;
constexpr std::size_t kMaxReaders = 8;
constexpr std::size_t kCardsPerEscape = 50;

// Oldest first; dynamics published in the same second stand in the order they were archived,
// so that chosen dynamics keep exactly their places in the whole category.
std::string export_statement(std::string_view columns, bool chosen) {
  // The chosen ids are looked up by row id: the unary plus keeps the planner off the owner's
  // indexes, through which it would walk the whole category to find a few rows.
  return std::string(columns) +
         (chosen ? "FROM archive_dynamics d WHERE +d.owner_uin=?1 AND d.category=?2\n"
                   "AND d.id IN (SELECT value FROM json_each(?3))\n"
                 : "FROM archive_dynamics d WHERE d.owner_uin=?1 AND d.category=?2\n") +
         "ORDER BY d.published_at ASC,d.id ASC";
}

std::string json_ids(std::span<const std::int64_t> ids) {
  std::string text = "[";
  for (const std::int64_t id : ids) {
    if (text.size() > 1) text.push_back(',');
    append_json_integer(text, id);
  }
  text.push_back(']');
  return text;
}

// The failures of an export's statements by step; a step that fails while reading rows, the
// first included, fails as reading.
const QuerySteps kExportSteps{kExportPrepareFailed, kExportReadFailed, kExportReadFailed};

Result<std::vector<std::int64_t>> read_export_ids(ArchiveConnection& db, const std::string& owner,
                                                  const std::string& category,
                                                  const std::optional<std::vector<std::int64_t>>& ids) {
  const auto read_id = [](RowReader& row) { return row.integer(0); };
  if (ids)
    return query_rows<std::int64_t>(db, export_ids_query(true), kExportSteps, read_id, owner, category, json_ids(*ids));
  return query_rows<std::int64_t>(db, export_ids_query(false), kExportSteps, read_id, owner, category);
}

// What became of one part of an export.
struct PartOutcome {
  std::size_t dynamics = 0;
  std::string text;
  std::optional<Failure> unread;    // its dynamics could not be read
  std::optional<Failure> unfilled;  // their likes or comments could not be read
};

// The part's dynamics with their media addresses, likes and comments (every comment before the
// first like), or the failure to read them.
void read_export_part(ArchiveConnection& db, const std::string& owner, const std::string& category,
                      std::span<const std::int64_t> ids, std::vector<ArchivedDynamic>& dynamics, PartOutcome& outcome) {
  // One read transaction for the part: each statement on its own would take and let go of the
  // file's read lock, which for a long list is more work than many of the reads themselves.
  std::optional<Transaction> read;
  if (sqlite3_get_autocommit(db.getHandle()) != 0) {
    auto begun = Transaction::begin(db, kExportReadFailed);
    if (!begun) {
      outcome.unread = begun.failure();
      return;
    }
    read.emplace(std::move(begun).value());
  }

  auto walked = for_each_row(
      db, export_dynamics_query(true), kExportSteps,
      [&](RowReader& row) {
    ArchivedDynamic dynamic = read_archived_dynamic(row);
    if (!row.failure()) dynamics.push_back(std::move(dynamic));
    return true;
      },
      owner, category, json_ids(ids));
  if (!walked) {
    outcome.unread = walked.failure();
    return;
  }
  if (auto filled = fill_dynamic_comments(db, dynamics, kExportCommentErrors); !filled) {
    outcome.unfilled = filled.failure();
    return;
  }
  if (auto filled = fill_dynamic_likes(db, dynamics, kExportLikeErrors); !filled) outcome.unfilled = filled.failure();
}

// Reads the part's dynamics and writes their cards; `scratch` is the reader's buffer for the HTML
// of a few cards at a time of a part that is answered as JSON, small enough to stay in the
// processor's cache between writing and escaping.
void write_export_part(ArchiveConnection& db, const std::string& owner, const std::string& category,
                       std::span<const std::int64_t> ids, ExportText text, std::string& scratch, PartOutcome& outcome) {
  std::vector<ArchivedDynamic> dynamics;
  dynamics.reserve(ids.size());
  read_export_part(db, owner, category, ids, dynamics, outcome);
  if (outcome.unread || outcome.unfilled) return;
  outcome.dynamics = dynamics.size();
  if (text == ExportText::Html) {
    append_export_cards(outcome.text, dynamics);
    return;
  }
  const std::span<const ArchivedDynamic> all(dynamics);
  for (std::size_t start = 0; start < all.size(); start += kCardsPerEscape) {
    scratch.clear();
    append_export_cards(scratch, all.subspan(start, std::min(kCardsPerEscape, all.size() - start)));
    // Escaping adds a backslash to each quote of the markup: about one byte in fourteen.
    if (outcome.text.empty())
      outcome.text.reserve((scratch.size() + scratch.size() / 8) * (all.size() / kCardsPerEscape + 1));
    append_json_string_content(outcome.text, scratch);
  }
}

// The connections that read a long export at once, the caller's among them: one per processor
// at hand, since more readers than processors only take turns.
std::size_t export_readers(std::size_t parts) { return std::min({parts, usable_processors(), kMaxReaders}); }

std::string json_string_content(std::string_view text) {
  std::string out;
  append_json_string_content(out, text);
  return out;
}

}  // namespace

const std::string& export_dynamics_query(bool chosen) {
  static const std::string category = export_statement(kDynamicColumns, false);
  static const std::string ids = export_statement(kDynamicColumns, true);
  return chosen ? ids : category;
}

const std::string& export_ids_query(bool chosen) {
  static const std::string category = export_statement("SELECT d.id ", false);
  static const std::string ids = export_statement("SELECT d.id ", true);
  return chosen ? ids : category;
}

Result<ExportCards> write_export_cards(const ArchiveStore& store, TaskRunner& tasks, ArchiveConnection& db,
                                       const std::string& owner, const std::string& category,
                                       const std::optional<std::vector<std::int64_t>>& ids, ExportText text) {
  // The row ids in export order come from one walk of an index; each part then reads its
  // dynamics by row id.
  auto order = read_export_ids(db, owner, category, ids);
  if (!order) return order.failure();
  const std::span<const std::int64_t> all(*order);
  const std::size_t parts = (all.size() + kDynamicsPerPart - 1) / kDynamicsPerPart;
  std::vector<PartOutcome> outcomes(parts);

  // Each reader takes the next part no one has taken. After a part whose dynamics cannot be read,
  // later parts are passed over: no failure of theirs could come first.
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> first_unread{parts};
  const auto read_parts = [&](ArchiveConnection& connection) {
    std::string scratch;
    for (std::size_t k = next++; k < parts; k = next++) {
      if (k > first_unread.load()) continue;
      const std::size_t start = k * kDynamicsPerPart;
      PartOutcome& outcome = outcomes[k];
      try {
        write_export_part(connection, owner, category,
                          all.subspan(start, std::min(kDynamicsPerPart, all.size() - start)), text, scratch, outcome);
      } catch (const std::exception& e) {
        outcome.unread = fail(kExportReadFailed + std::string(e.what()));
      }
      if (outcome.unread)
        for (std::size_t seen = first_unread.load(); k < seen && !first_unread.compare_exchange_weak(seen, k);) {
        }
    }
  };
  // The other readers are tasks with connections of their own; one that cannot open its
  // connection takes no part, and the others read its share. A reader that has not started by the
  // time this task has read what was left takes no part either and is not waited for: with every
  // worker of the pool busy it might start only after this task ends. Every reader that started
  // is awaited before the outcomes are looked at.
  struct Readers {
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t reading = 0;
    bool closed = false;
  };
  const auto readers = std::make_shared<Readers>();
  for (std::size_t i = 1; i < export_readers(parts); ++i) {
    try {
      tasks.spawn([&store, &read_parts, readers] {
        {
          std::lock_guard lock(readers->mutex);
          if (readers->closed) return;
          ++readers->reading;
        }
        try {
          if (auto own = store.open()) read_parts(**own);
        } catch (...) {
          // What a reader meets is in the outcomes of its parts.
        }
        {
          std::lock_guard lock(readers->mutex);
          --readers->reading;
        }
        readers->finished.notify_all();
      });
    } catch (...) {
      break;
    }
  }
  read_parts(db);
  {
    std::unique_lock lock(readers->mutex);
    readers->closed = true;
    readers->finished.wait(lock, [&] { return readers->reading == 0; });
  }

  for (const auto& outcome : outcomes)
    if (outcome.unread) return *outcome.unread;
  for (const auto& outcome : outcomes)
    if (outcome.unfilled) return *outcome.unfilled;
  ExportCards cards;
  for (auto& outcome : outcomes) {
    cards.dynamics += outcome.dynamics;
    cards.parts.push_back(std::move(outcome.text));
  }
  return cards;
}

std::string join_export_document(std::string_view label, std::string_view owner_uin, std::int64_t exported_at,
                                 std::span<ExportCards> cards, ExportText text) {
  std::size_t count = 0;
  for (const auto& some : cards) count += some.dynamics;
  std::string head = export_document_head(label, owner_uin, count, exported_at);
  std::string tail = export_document_tail();
  if (text == ExportText::JsonString) {
    head = "\"" + json_string_content(head);
    tail = json_string_content(tail) + "\"";
  }
  // Put together once, at its final size.
  std::size_t size = head.size() + tail.size();
  for (const auto& some : cards)
    for (const auto& part : some.parts) size += part.size();
  std::string document;
  document.reserve(size);
  document.append(head);
  for (auto& some : cards)
    for (auto& part : some.parts) {
      document.append(part);
      std::string().swap(part);
    }
  document.append(tail);
  return document;
}

Result<std::string> export_archived_document(const ArchiveStore& store, QLoginState& login, const Clock& clock,
                                             TaskRunner& tasks, const std::string& category,
                                             const std::optional<std::vector<std::int64_t>>& ids, ExportText text) {
  if (auto valid = check_archive_category(category); !valid) return valid.failure();
  auto credentials = qzone_credentials(login);
  if (!credentials) return credentials.failure();
  if (ids && ids->empty()) return fail(kNothingChosen);
  // The export's time is the moment the command starts reading: one value for the whole document.
  const std::int64_t exported_at = unix_now_secs(clock);

  auto cards = [&]() -> Result<ExportCards> {
    auto db = store.open();
    if (!db) return db.failure();
    return write_export_cards(store, tasks, **db, credentials->uin, category, ids, text);
  }();
  if (!cards) return cards.failure();
  if (cards->dynamics == 0) return fail(kNothingToExport);
  return join_export_document(category_label(category), credentials->uin, exported_at, std::span(&*cards, 1), text);
}

Result<std::string> export_archived_html(const ArchiveStore& store, QLoginState& login, const Clock& clock,
                                         TaskRunner& tasks, const std::string& category,
                                         const std::optional<std::vector<std::int64_t>>& ids) {
  return export_archived_document(store, login, clock, tasks, category, ids, ExportText::Html);
}

std::string export_answer(std::string_view document) {
  // Written in one pass into a buffer of about its final size.
  std::string answer;
  answer.reserve(document.size() + document.size() / 8 + 2);
  append_json_string(answer, document);
  return answer;
}

}  // namespace tessaloom
