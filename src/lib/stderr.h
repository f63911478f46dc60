#pragma once
// Diagnostic blocks go to standard error in one piece.

#include <string_view>

namespace tessaloom {

// Writes bytes to standard error in one write call (repeated only for a partial write).
void write_stderr_at_once(std::string_view bytes);

}  // namespace tessaloom
