#pragma once
// UTF-8 as Unicode scalar values. Invalid bytes decode to U+FFFD, one per maximal bad sequence
// start, so any byte string can be handled as text.

#include <string>
#include <string_view>

namespace tessaloom {

std::u32string utf8_decode_lossy(std::string_view bytes);
std::string utf8_encode(std::u32string_view scalars);
// The bytes as valid UTF-8 (unchanged when they already are).
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// The Unicode White_Space property.
bool is_white_space(char32_t c);
// Removes White_Space characters from both ends.
std::string trim_white_space(std::string_view text);
// The text after its leading White_Space characters; bytes that are not valid UTF-8 end the run.
std::string_view skip_leading_white_space(std::string_view text);

}  // namespace tessaloom
