#pragma once
// Reading Qzone's feed items: texts and integers by JSON pointer, and the compact JSON text in
// which items are stored and hashed.

#include <charconv>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/json_reader.h"

namespace tessaloom {

// The value at an RFC 6901 pointer, or none. Array indexes are plain decimal (no sign, no
// leading zero but "0").
const nlohmann::json* json_pointer_find(const nlohmann::json& value, std::string_view pointer);

// A number as its JSON text, a non-empty string as it is; anything else is none.
std::optional<std::string> json_pointer_text(const nlohmann::json& value, std::string_view pointer);

// A JSON number without fraction or exponent that fits a signed 64-bit integer.
std::optional<std::int64_t> json_integer(const nlohmann::json* value);
std::int64_t json_integer_or_zero(const nlohmann::json& value, std::string_view pointer);
// The same two readings of the next value of a reader, which they read or pass over.
std::optional<std::string> read_json_text(JsonReader& reader);
std::optional<std::int64_t> read_json_integer(JsonReader& reader);

// Compact JSON: no white space, keys sorted, non-ASCII as UTF-8 (bytes that are not UTF-8 become
// U+FFFD), the same text as the JSON library's own writer.
std::string json_text(const nlohmann::json& value);
// The same text, appended to `out`.
void append_json_text(std::string& out, const nlohmann::json& value);
// A record's answer to the page: compact, members in the record's order, bytes that are not
// UTF-8 written as U+FFFD.
std::string compact_json_text(const nlohmann::ordered_json& value);
// A string as its JSON text, appended to `out`.
void append_json_string(std::string& out, std::string_view text);
// The same text without its quotes. Texts that part at ASCII characters, written one after the
// other, make the text of the whole string.
void append_json_string_content(std::string& out, std::string_view text);
// An integer as its JSON text (its decimal digits), appended to `out`.
template <std::integral Integer>
void append_json_integer(std::string& out, Integer number) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}
// An object's text, appended to `out`, each member's value written by
// `write_value(key, value)`, which appends it to `out`.
template <class WriteValue>
void append_json_object(std::string& out, const nlohmann::json& object, WriteValue write_value) {
  out.push_back('{');
  bool first = true;
  for (const auto& [key, value] : object.get_ref<const nlohmann::json::object_t&>()) {
    if (!first) out.push_back(',');
    first = false;
    append_json_string(out, key);
    out.push_back(':');
    write_value(key, value);
  }
  out.push_back('}');
}

}  // namespace tessaloom
