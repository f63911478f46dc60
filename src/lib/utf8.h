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
// The length of the well-formed UTF-8 sequence of two to four bytes at the start of `s` (`left`
// bytes available), or 0 when there is none there: a stray or missing continuation byte, an
// overlong form, a surrogate, a value past U+10FFFF.
std::size_t utf8_sequence_length(const unsigned char* s, std::size_t left);
// Appends one scalar value as UTF-8.
void append_utf8(std::string& out, char32_t c);

// The Unicode White_Space property.
bool is_white_space(char32_t c);
// Removes White_Space characters from both ends.
std::string trim_white_space(std::string_view text);
// The text without the ASCII `characters` (by default space, tab, CR and LF) at either end.
std::string_view trim_ascii(std::string_view text, std::string_view characters = " \t\r\n");
// The text with the ASCII letters A-Z lowered; every other byte as it is.
std::string ascii_lower(std::string_view text);
// The text after its leading White_Space characters; bytes that are not valid UTF-8 end the run.
std::string_view skip_leading_white_space(std::string_view text);

}  // namespace tessaloom
