#pragma once
// Form-encoded text (application/x-www-form-urlencoded, as browsers read and write it):
// queries, fragments and the nested layers of Qzone's feed cursor.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaloom {

// Name and value pairs in their order; names may repeat.
using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Splits at "&" (empty pieces dropped) and each piece at its first "="; in names and values
// "+" is a space and "%" with two hex digits is that byte (any other "%" stays). The bytes are
// read as UTF-8, each invalid sequence becoming U+FFFD as a browser decodes it. Never fails.
FormPairs parse_form_pairs(std::string_view text);

// One name or value: ASCII letters, digits and "*-._" stay, a space is "+", every other byte
// is "%" with two upper-case hex digits.
std::string form_encode(std::string_view text);
// The inverse of parse_form_pairs: "name=value" joined by "&", each side form_encode()d.
std::string serialize_form_pairs(const FormPairs& pairs);

}  // namespace tessaloom
