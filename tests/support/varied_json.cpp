/*
 * Writes a JSON value as text in randomly varied but equivalent spellings, and makes single-fault
 * copies of such texts, for reader tests. write walks the value recursively. It shuffles object
 * members, sometimes adds a repeated key holding a stray value, and puts optional white space
 * around every value. Strings go through write_string and numbers through write_number. Every
 * random choice draws from the caller's mt19937, so one seed always gives one text.
 * damaged_json_text applies exactly one edit to a finished text, and stray_value supplies the
 * values for repeated keys.
 */
#include "support/varied_json.h"

#include <algorithm>
#include <vector>

#include "lib/utf8.h"

namespace tessaloom::testing {
namespace {

using nlohmann::json;

// True about once in one_in draws, for example when random() % 6 is 0 for one_in 6; one_in must be
// positive, since zero would divide by zero.
bool chance(std::mt19937& random, int one_in) { return random() % static_cast<unsigned>(one_in) == 0; }

void space(std::string& out, std::mt19937& random) {
  static const char* const kSpaces[] = {" ", "\n", "\t", "\r\n  "};
  // One call in six appends one of four runs made only of JSON white space; the other calls append
  // nothing.
  if (chance(random, 6)) out += kSpaces[random() % 4];
}

void escape_unit(std::string& out, std::uint32_t unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(unit >> shift) & 0xF]);
}

void write_string(std::string& out, const std::string& text, std::mt19937& random) {
  out.push_back('"');
  for (char32_t c : utf8_decode_lossy(text)) {
    // JSON requires an escape for control characters, the quote and the backslash; any other
    // character is escaped only one time in eight.
    const bool must = c < 0x20 || c == '"' || c == '\\';
    if (!must && !chance(random, 8)) {
      append_utf8(out, c);
    } else if (c == '"' || c == '\\' || (c == '/' && chance(random, 2))) {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == '\n' && chance(random, 2)) {
      out += "\\n";
    } else if (c >= 0x10000) {
      // Characters above U+FFFF become a surrogate pair, for example U+1F600: v = 0xF600, high
      // unit 0xD800 + 0x3D = 0xD83D, low unit 0xDC00 + 0x200 = 0xDE00.
      const std::uint32_t v = c - 0x10000;
      escape_unit(out, 0xD800 + (v >> 10));
      escape_unit(out, 0xDC00 + (v & 0x3FF));
    } else {
      escape_unit(out, c);
    }
  }
  out.push_back('"');
}

void write_number(std::string& out, const json& value, std::mt19937& random) {
  if (value.is_number_integer() && chance(random, 6)) {
    // The same integer in another notation: a double to the library.
    const std::string digits = value.dump();
    // For example, 42 becomes 42.0 or 42e0, so the parse no longer equals the input; the header
    // allows for this.
    out += chance(random, 2) ? digits + ".0" : digits + "e0";
    return;
  }
  out += value.dump();
}

void write(std::string& out, const json& value, std::mt19937& random) {
  space(out, random);
  if (value.is_object()) {
    // Pointers into value avoid copying the members while they are shuffled; they stay valid only
    // while value is unchanged.
    std::vector<std::pair<std::string, const json*>> members;
    for (const auto& [key, member] : value.items()) members.emplace_back(key, &member);
    std::shuffle(members.begin(), members.end(), random);
    out.push_back('{');
    bool first = true;
    // Writes one key:value pair, with a comma before every pair except the first one written,
    // repeats included.
    const auto member = [&](const std::string& key, const json& v) {
      if (!first) out.push_back(',');
      first = false;
      space(out, random);
      write_string(out, key, random);
      space(out, random);
      out.push_back(':');
      write(out, v, random);
    };
    for (const auto& [key, v] : members) {
      // A repeated key: before the member it is overwritten, after it it wins.
      const bool repeat = chance(random, 10);
      const bool after = repeat && chance(random, 2);
      // A stray value is drawn for every member, even when no repeat is written.
      const json other = stray_value(random);
      if (repeat && !after) member(key, other);
      member(key, *v);
      if (after) member(key, other);
    }
    space(out, random);
    out.push_back('}');
  } else if (value.is_array()) {
    out.push_back('[');
    bool first = true;
    // Arrays keep their element order; only the white space varies.
    for (const json& element : value) {
      if (!first) out.push_back(',');
      first = false;
      write(out, element, random);
    }
    space(out, random);
    out.push_back(']');
  } else if (value.is_string()) {
    write_string(out, value.get_ref<const std::string&>(), random);
  } else if (value.is_number()) {
    write_number(out, value, random);
  } else {
    out += value.dump();
  }
  space(out, random);
}

}  // namespace

std::string varied_json_text(const json& value, std::mt19937& random) {
  std::string out;
  // One text in twenty gets three fixed bytes in front of the value.
  if (chance(random, 20)) out += "\xEF\xBB\xBF";
  write(out, value, random);
  return out;
}

std::string damaged_json_text(std::string text, std::mt19937& random) {
  static const char kBytes[] = "{}[],:\"\\ 0-1.eE+tfnu\x01\x7f\xc0\xe4\xed\xf4\xff";
  // An empty text has no byte to edit, so it becomes an unterminated object instead.
  if (text.empty()) return "{";
  // The position always falls inside the text, so each edit below has a valid index.
  const std::size_t at = random() % text.size();
  switch (random() % 4) {
    // sizeof kBytes - 1 leaves out the literal's terminating NUL.
    case 0: text[at] = kBytes[random() % (sizeof kBytes - 1)]; break;
    case 1: text.erase(at, 1); break;
    case 2: text.insert(at, 1, text[at]); break;
    // Truncation at position 0 yields an empty text.
    default: text.resize(at); break;
  }
  return text;
}

json stray_value(std::mt19937& random) {
  // Nine cases that span every JSON kind, including an empty string, a non-ASCII string and a
  // nested array and object.
  switch (random() % 9) {
    case 0: return nullptr;
    case 1: return true;
    case 2: return "";
    case 3: return "文字";
    case 4: return -7;
    case 5: return 2.5;
    case 6: return json::array({1, "x"});
    case 7: return json::object({{"url", 3}});
    default: return 18446744073709551615ull;
  }
}

}  // namespace tessaloom::testing
