#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaloom {

// Standard Base64 (RFC 4648) with padding, no line breaks.
std::string base64_encode(std::string_view bytes);

// The bytes of standard padded Base64 text; none when the text is not such Base64.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace tessaloom
