#pragma once
// Strict readers of one column of the current row: a value stored with another SQLite type
// cannot be read, and the failure says which column it was.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <SQLiteCpp/Statement.h>

#include "lib/result.h"

namespace tessaloom {
class ArchiveConnection;
}

namespace tessaloom {

// "第 N 列（name）": the column a failure is about.
std::string column_label(const SQLite::Statement& row, int index);
// An INTEGER value.
Result<std::int64_t> integer_column(const SQLite::Statement& row, int index);
// A stored count as answered: a negative one (from a damaged file) reads 0.
std::uint64_t clamped_count(std::int64_t value);
// An INTEGER value, or none for NULL.
Result<std::optional<std::int64_t>> optional_integer_column(const SQLite::Statement& row, int index);
// A TEXT value.
Result<std::string> text_column(const SQLite::Statement& row, int index);
// A TEXT value, or none for NULL.
Result<std::optional<std::string>> optional_text_column(const SQLite::Statement& row, int index);

// The same, pointing into the row: valid until the statement steps or is reset.
Result<std::optional<std::string_view>> optional_text_view_column(const SQLite::Statement& row, int index);

// The one TEXT-or-NULL column that `query` (binding the row id as ?1 and the owner as ?2) reads
// of the account's dynamic: none when the account has no such row; the inner value is none for
// NULL. Database failures answer the library's own text.
Result<std::optional<std::optional<std::string>>> owned_dynamic_text(ArchiveConnection& db, const char* query,
                                                                     std::int64_t id, const std::string& uin);

}  // namespace tessaloom
