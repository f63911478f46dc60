/*
 * Reads values out of parsed JSON, by pointer or from a JsonReader, as optional text or 64-bit
 * integers, and writes compact JSON text into a caller's buffer. Strings, integers, booleans,
 * nulls, arrays and objects are written directly. Strings that are not valid UTF-8, and every
 * other value type, go through the library's dump with invalid bytes replaced.
 */
#include "archive/json_text.h"

#include "lib/utf8.h"

namespace tessaloom {
namespace {

// Turns "~0" into "~" and "~1" into "/" in one pass, so "~01" becomes "~1", not "/". A "~" before
// any other character is kept.
std::string unescape_token(std::string_view token) {
  std::string out;
  out.reserve(token.size());
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (token[i] == '~' && i + 1 < token.size() && (token[i + 1] == '0' || token[i + 1] == '1')) {
      out.push_back(token[i + 1] == '0' ? '~' : '/');
      ++i;
    } else {
      out.push_back(token[i]);
    }
  }
  return out;
}

std::optional<std::size_t> array_index(const std::string& token) {
  // Rejects empty tokens, leading zeros such as "01", and more than 19 digits. Nineteen digits
  // always fit in 64 bits.
  if (token.empty() || token.size() > 19) return std::nullopt;
  if (token.size() > 1 && token[0] == '0') return std::nullopt;
  std::size_t index = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    index = index * 10 + static_cast<std::size_t>(c - '0');
  }
  return index;
}

// Writes a string that is valid UTF-8, in quotes or not; false (and nothing written) when it is
// not UTF-8.
bool append_utf8_string(std::string& out, std::string_view text, bool quoted = true) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  const std::size_t mark = out.size();
  if (quoted) out.push_back('"');
  std::size_t copied = 0;
  std::size_t i = 0;
  // Runs of plain bytes are not copied one at a time. They are appended in one piece when an
  // escape is needed, or at the end.
  while (i < size) {
    const unsigned char c = bytes[i];
    if (c >= 0x80) {
      const std::size_t length = utf8_sequence_length(bytes + i, size - i);
      if (length == 0) {
        // Rolls the buffer back to where it stood, including any opening quote, so the caller can
        // write the library's form instead.
        out.resize(mark);
        return false;
      }
      i += length;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(text.data() + copied, i - copied);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
    // Moves the start of the next plain run past the escaped byte.
    copied = ++i;
  }
  out.append(text.data() + copied, size - copied);
  if (quoted) out.push_back('"');
  return true;
}

// Stored items are written many times per page, so they are written here directly into one
// buffer; the library's writer is kept for what it alone decides: the shortest form of a
// fractional number, and the replacement of bytes that are not UTF-8.
std::string library_json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

const nlohmann::json* json_pointer_find(const nlohmann::json& value, std::string_view pointer) {
  const nlohmann::json* current = &value;
  // An empty pointer selects the whole value. A pointer not starting with "/" finds nothing.
  if (pointer.empty()) return current;
  if (pointer.front() != '/') return nullptr;
  pointer.remove_prefix(1);
  while (true) {
    const auto slash = pointer.find('/');
    const std::string token = unescape_token(pointer.substr(0, slash));
    if (current->is_object()) {
      const auto found = current->find(token);
      if (found == current->end()) return nullptr;
      current = &*found;
    } else if (current->is_array()) {
      const auto index = array_index(token);
      // The index must be below the array's size.
      if (!index || *index >= current->size()) return nullptr;
      current = &(*current)[*index];
    } else {
      // A scalar cannot be stepped into, so any further token finds nothing.
      return nullptr;
    }
    if (slash == std::string_view::npos) return current;
    pointer.remove_prefix(slash + 1);
  }
}

std::optional<std::string> json_pointer_text(const nlohmann::json& value, std::string_view pointer) {
  const nlohmann::json* found = json_pointer_find(value, pointer);
  if (!found) return std::nullopt;
  // Numbers come back as their dump text, for example 12 as "12". Empty strings, booleans, nulls,
  // arrays and objects give nothing.
  if (found->is_number()) return found->dump();
  if (found->is_string() && !found->get_ref<const std::string&>().empty()) return found->get<std::string>();
  return std::nullopt;
}

std::optional<std::int64_t> json_integer(const nlohmann::json* value) {
  if (!value) return std::nullopt;
  // Signed integers pass through as they are. Unsigned ones pass only up to INT64_MAX, and
  // fractions and anything else give nothing.
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

std::int64_t json_integer_or_zero(const nlohmann::json& value, std::string_view pointer) {
  return json_integer(json_pointer_find(value, pointer)).value_or(0);
}

std::optional<std::string> read_json_text(JsonReader& reader) {
  using Type = JsonReader::Number::Type;
  if (reader.peek() == JsonReader::Kind::String) {
    auto text = reader.read_string();
    // An empty string gives nothing, matching json_pointer_text.
    if (text && text->empty()) return std::nullopt;
    return text;
  }
  const auto number = reader.read_number();
  if (!number) return std::nullopt;
  if (number->type == Type::Integer) return std::to_string(number->integer);
  if (number->type == Type::Unsigned) return std::to_string(number->unsigned_value);
  // The library's own shortest form of a fraction.
  return nlohmann::json(number->floating).dump();
}

std::optional<std::int64_t> read_json_integer(JsonReader& reader) {
  using Type = JsonReader::Number::Type;
  const auto number = reader.read_number();
  // Fractions are refused, and so are unsigned values above INT64_MAX.
  if (!number || number->type == Type::Float) return std::nullopt;
  if (number->type == Type::Integer) return number->integer;
  if (number->unsigned_value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(number->unsigned_value);
}

void append_json_string(std::string& out, std::string_view text) {
  // Only a string that is not UTF-8 reaches the library writer.
  if (!append_utf8_string(out, text)) out += library_json_text(nlohmann::json(std::string(text)));
}

void append_json_string_content(std::string& out, std::string_view text) {
  if (append_utf8_string(out, text, false)) return;
  const std::string quoted = library_json_text(nlohmann::json(std::string(text)));
  // Drops the quotes the library puts around the string.
  out.append(quoted, 1, quoted.size() - 2);
}

void append_json_text(std::string& out, const nlohmann::json& value) {
  using value_t = nlohmann::json::value_t;
  switch (value.type()) {
    case value_t::object:
      append_json_object(out, value,
                         [&](const std::string&, const nlohmann::json& member) { append_json_text(out, member); });
      return;
    case value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value.get_ref<const nlohmann::json::array_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        append_json_text(out, element);
      }
      out.push_back(']');
      return;
    }
    case value_t::string: append_json_string(out, value.get_ref<const std::string&>()); return;
    case value_t::number_integer: append_json_integer(out, value.get<std::int64_t>()); return;
    case value_t::number_unsigned: append_json_integer(out, value.get<std::uint64_t>()); return;
    case value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case value_t::null: out += "null"; return;
    default: out += library_json_text(value); return;
  }
}

std::string compact_json_text(const nlohmann::ordered_json& value) {
  // ordered_json keeps members in insertion order, unlike json_text, which writes nlohmann::json's
  // sorted order.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string json_text(const nlohmann::json& value) {
  std::string text;
  append_json_text(text, value);
  return text;
}

}  // namespace tessaloom
