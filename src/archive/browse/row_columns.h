#pragma once
// Strict readers of one column of the current row: a value stored with another SQLite type
// cannot be read, and the failure says which column it was.

#include <cstdint>
#include <optional>
#include <string>

#include <SQLiteCpp/Statement.h>

#include "lib/result.h"

namespace tessaloom {

// An INTEGER value.
Result<std::int64_t> integer_column(const SQLite::Statement& row, int index);
// A TEXT value.
Result<std::string> text_column(const SQLite::Statement& row, int index);
// A TEXT value, or none for NULL.
Result<std::optional<std::string>> optional_text_column(const SQLite::Statement& row, int index);

}  // namespace tessaloom
