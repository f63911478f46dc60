#pragma once
// The one shortening of error texts kept in progress messages, skip records and diagnostics.

#include <string>
#include <string_view>

namespace tessaloom {

// Collapses white-space runs (Unicode White_Space) to one space, trims both ends and cuts the
// text to 240 characters, appending "…" when cut.
std::string compact_error_text(std::string_view text);

}  // namespace tessaloom
