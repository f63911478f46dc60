#pragma once
// JSON texts for differential tests of readers: a value written the many ways a text may spell
// it (members in any order, repeated keys, escapes, white space, numbers in other notations),
// and broken copies of such texts. The JSON library's parse of the same text is the reference.

#include <random>
#include <string>

#include <nlohmann/json.hpp>

namespace tessaloom::testing {

// `value` as a text that parses to it, except where a repeated key placed after the real member
// wins or a number is written in another notation of another type.
std::string varied_json_text(const nlohmann::json& value, std::mt19937& random);

// `text` with one random fault: a byte changed, dropped or doubled, or the text cut short.
std::string damaged_json_text(std::string text, std::mt19937& random);

// One of a few values of any kind, for members that should hold something else.
nlohmann::json stray_value(std::mt19937& random);

}  // namespace tessaloom::testing
