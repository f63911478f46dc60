#pragma once
// The export of archived dynamics as one HTML document: a whole category, or the chosen dynamics
// of it, oldest first, each with its likes and comments. The page saves the answer; nothing is
// written here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "archive/browse/records.h"
#include "lib/command_result.h"
#include "lib/result.h"

namespace tessaloom {

// The dynamics statement of an export: ?1 owner, ?2 category word and, for chosen dynamics, ?3 the
// ids as a JSON array.
const std::string& export_dynamics_query(bool chosen);

// The owner's dynamics of the category in export order (oldest first), with likes and comments;
// only those whose id is in `ids` when it is given (repeats and order of `ids` do not matter).
// The dynamics are read on `db`; the likes and comments of a long list are read in parts, on
// further connections of the application's archive.
Result<std::vector<ArchivedDynamic>> load_export_dynamics(App& app, SQLite::Database& db, const std::string& owner,
                                                          const std::string& category,
                                                          const std::optional<std::vector<std::int64_t>>& ids);

// The whole document for the signed-in account, or the first failing step's text.
Result<std::string> export_archived_html(App& app, const std::string& category,
                                         const std::optional<std::vector<std::int64_t>>& ids);

// The command's answer: the document as one JSON string. The document holds stored texts as they
// are; bytes that are not UTF-8 are replaced, so that the answer is always a JSON string.
std::string export_answer(std::string_view document);

// Command body: `category` text, `ids` an optional array of signed 64-bit integers (null counts
// as absent), both checked by the dispatcher.
CommandResult export_archived_html_command(App& app, const nlohmann::json& args);

}  // namespace tessaloom
