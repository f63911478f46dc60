#pragma once

#include <string>
#include <string_view>

namespace tessaloom {

// Standard Base64 (RFC 4648) with padding, no line breaks.
std::string base64_encode(std::string_view bytes);

}  // namespace tessaloom
