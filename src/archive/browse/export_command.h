#pragma once
// The export of archived dynamics as one HTML document: a whole category, or the chosen dynamics
// of it, oldest first, each with its likes and comments. The page saves the answer; nothing is
// written here.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/store.h"
#include "lib/clock.h"
#include "lib/result.h"
#include "lib/task_runner.h"
#include "qlogin/login_state.h"

namespace tessaloom {

// The dynamics statement of an export: ?1 owner, ?2 category word and, for chosen dynamics, ?3 the
// ids as a JSON array.
const std::string& export_dynamics_query(bool chosen);
// The row ids alone of the same dynamics, in the same order, with the same parameters.
const std::string& export_ids_query(bool chosen);

// How the cards of an export are written: as HTML, or as the content of the JSON string that
// answers the command (escaped, without quotes).
enum class ExportText { Html, JsonString };

// The cards of an export in document order, in consecutive parts, and how many dynamics they
// hold.
struct ExportCards {
  std::size_t dynamics = 0;
  std::vector<std::string> parts;
};

// The cards of the owner's dynamics of the category in export order (oldest first), with likes
// and comments; only those whose id is in `ids` when it is given (repeats and order of `ids` do
// not matter). The row ids are read on `db` first; then the dynamics are read, filled and written
// a part at a time, on `db` and on further connections of `store`, read by tasks of `tasks`, at once.
// The failure is the first in document order of a dynamic that cannot be read, else of likes or
// comments that cannot be.
Result<ExportCards> write_export_cards(const ArchiveStore& store, TaskRunner& tasks, ArchiveConnection& db,
                                       const std::string& owner, const std::string& category,
                                       const std::optional<std::vector<std::int64_t>>& ids, ExportText text);

// The document (or the command's answer) around the cards, in the order given, exported at
// `exported_at` (Unix seconds); every part is let go once copied.
std::string join_export_document(std::string_view label, std::string_view owner_uin, std::int64_t exported_at,
                                 std::span<ExportCards> cards, ExportText text);

// The whole document for the signed-in account, written as `text` asks, exported at the clock's
// time when reading starts; or the first failing step's text.
Result<std::string> export_archived_document(const ArchiveStore& store, QLoginState& login, const Clock& clock,
                                             TaskRunner& tasks, const std::string& category,
                                             const std::optional<std::vector<std::int64_t>>& ids, ExportText text);
// The document as HTML.
Result<std::string> export_archived_html(const ArchiveStore& store, QLoginState& login, const Clock& clock,
                                         TaskRunner& tasks, const std::string& category,
                                         const std::optional<std::vector<std::int64_t>>& ids);

// The command's answer: the document as one JSON string. The document holds stored texts as they
// are; bytes that are not UTF-8 are replaced, so that the answer is always a JSON string.
std::string export_answer(std::string_view document);

}  // namespace tessaloom
