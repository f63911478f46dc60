/*
 * Implements the one-pass JSON reader as a cursor pos_ moving toward end_. Each reading call first
 * asks peek for the kind of the next value, then either decodes it (read_string, read_number) or
 * passes over it with skip, and counts each finished value in values_. Any error goes through
 * fail, which stops all later reading. read_object and read_array use read_key and next_item from
 * here, and compare values_ before and after a callback to tell whether it consumed its value.
 * finish then checks that one value and white space made up the whole text.
 */
#include "lib/json_reader.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>

#include "lib/utf8.h"

namespace tessaloom {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A number that is no integer of 64 bits, as the JSON library converts it (strtod, with the
// decimal point of the current locale); none when it does not fit a double.
std::optional<double> floating_number(std::string_view text) {
  std::string copy(text);
  // strtod honours the locale's decimal point, so under a locale whose point is ',' the text "1.5"
  // would stop at the '.' and read as 1 unless the point is swapped first.
  const char point = *std::localeconv()->decimal_point;
  for (char& c : copy)
    if (c == '.') c = point;
  const double value = std::strtod(copy.c_str(), nullptr);
  // An overflowing number such as "1e400" comes out infinite and is refused here, so the text
  // fails.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

JsonReader::JsonReader(std::string_view text) : pos_(text.data()), end_(text.data() + text.size()) {
  // A byte order mark may open the text; a first byte 0xEF that starts none fails it.
  if (pos_ != end_ && static_cast<unsigned char>(*pos_) == 0xEF) {
    // Only the three bytes of a UTF-8 byte order mark are passed over; a text of fewer than three
    // bytes that starts with 0xEF fails.
    if (text.size() >= 3 && static_cast<unsigned char>(pos_[1]) == 0xBB && static_cast<unsigned char>(pos_[2]) == 0xBF)
      pos_ += 3;
    else fail();
  }
}

void JsonReader::fail() {
  failed_ = true;
  // With pos_ at end_, every loop that runs while pos_ != end_ stops at once, and peek answers
  // Invalid from then on.
  pos_ = end_;
}

void JsonReader::skip_space() {
  while (pos_ != end_ && is_space(*pos_)) ++pos_;
}

bool JsonReader::take(char c) {
  if (pos_ == end_ || *pos_ != c) return false;
  ++pos_;
  return true;
}

JsonReader::Kind JsonReader::peek() {
  skip_space();
  if (failed_ || pos_ == end_) return Kind::Invalid;
  switch (*pos_) {
    case '{': return Kind::Object;
    case '[': return Kind::Array;
    case '"': return Kind::String;
    case 't':
    case 'f':
    // The kind is chosen by the first letter alone; scan_literal checks the whole word when the
    // value is read or passed over.
    case 'n': return Kind::Literal;
    default: return *pos_ == '-' || is_digit(*pos_) ? Kind::Number : Kind::Invalid;
  }
}

// Copies each run of plain ASCII in one append and stops only at a quote, backslash, control byte
// or byte of 0x80 or above; on false pos_ is left inside the string and the caller must fail.
bool JsonReader::scan_string(std::string* out) {
  while (true) {
    const char* run = pos_;
    while (pos_ != end_) {
      const auto c = static_cast<unsigned char>(*pos_);
      // Bytes of 0x80 and above go through utf8_sequence_length, so a sequence it answers 0 for
      // fails the string instead of being copied.
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++pos_;
    }
    if (out) out->append(run, pos_);
    if (pos_ == end_) return false;
    const auto c = static_cast<unsigned char>(*pos_);
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c < 0x20) return false;
    if (c >= 0x80) {
      const std::size_t length =
          utf8_sequence_length(reinterpret_cast<const unsigned char*>(pos_), static_cast<std::size_t>(end_ - pos_));
      if (length == 0) return false;
      if (out) out->append(pos_, length);
      pos_ += length;
      continue;
    }
    // An escape.
    ++pos_;
    if (pos_ == end_) return false;
    const char escape = *pos_++;
    char plain = 0;
    switch (escape) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': break;
      default: return false;
    }
    if (escape != 'u') {
      if (out) out->push_back(plain);
      continue;
    }
    // Reads exactly four hex digits of either case, advancing pos_; "00e9" gives 0xE9.
    const auto hex4 = [this]() -> std::optional<std::uint32_t> {
      if (end_ - pos_ < 4) return std::nullopt;
      std::uint32_t value = 0;
      for (int i = 0; i < 4; ++i) {
        const char h = *pos_++;
        const std::uint32_t digit = is_digit(h)              ? static_cast<std::uint32_t>(h - '0')
                                    : (h >= 'a' && h <= 'f') ? static_cast<std::uint32_t>(h - 'a' + 10)
                                    : (h >= 'A' && h <= 'F') ? static_cast<std::uint32_t>(h - 'A' + 10)
                                                             : 16;
        if (digit == 16) return std::nullopt;
        value = value * 16 + digit;
      }
      return value;
    };
    auto code = hex4();
    if (!code) return false;
    if (*code >= 0xD800 && *code <= 0xDBFF) {
      // A high surrogate must be followed by the escape of a low one.
      if (end_ - pos_ < 2 || pos_[0] != '\\' || pos_[1] != 'u') return false;
      pos_ += 2;
      const auto low = hex4();
      if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
      code = ((*code - 0xD800) << 10) + (*low - 0xDC00) + 0x10000;
    } else if (*code >= 0xDC00 && *code <= 0xDFFF) {
      // A low surrogate with no high one before it fails the string.
      return false;
    }
    if (out) append_utf8(*out, *code);
  }
}

bool JsonReader::scan_number(Number* out) {
  const char* start = pos_;
  const bool negative = take('-');
  if (pos_ == end_) return false;
  // A leading 0 takes no further digits, so "012" scans as 0 and the "12" left over fails the text
  // at the next separator or end check.
  if (*pos_ == '0') {
    ++pos_;
  } else if (is_digit(*pos_)) {
    while (pos_ != end_ && is_digit(*pos_)) ++pos_;
  } else {
    return false;
  }
  bool integer = true;
  if (take('.')) {
    if (pos_ == end_ || !is_digit(*pos_)) return false;
    while (pos_ != end_ && is_digit(*pos_)) ++pos_;
    integer = false;
  }
  if (pos_ != end_ && (*pos_ == 'e' || *pos_ == 'E')) {
    ++pos_;
    if (!take('+')) take('-');
    if (pos_ == end_ || !is_digit(*pos_)) return false;
    while (pos_ != end_ && is_digit(*pos_)) ++pos_;
    integer = false;
  }
  Number number;
  // A negative integer goes to int64 and any other to uint64; from_chars fails when the value does
  // not fit, so "18446744073709551616" falls through to the double path.
  if (integer) {
    // Integers that fit 64 bits are integers; the others are read as doubles.
    if (negative) {
      if (std::from_chars(start, pos_, number.integer).ec == std::errc()) {
        number.type = Number::Type::Integer;
        if (out) *out = number;
        return true;
      }
    } else if (std::from_chars(start, pos_, number.unsigned_value).ec == std::errc()) {
      number.type = Number::Type::Unsigned;
      if (out) *out = number;
      return true;
    }
  }
  const auto value = floating_number(std::string_view(start, static_cast<std::size_t>(pos_ - start)));
  if (!value) return false;
  number.type = Number::Type::Float;
  number.floating = *value;
  if (out) *out = number;
  return true;
}

bool JsonReader::scan_literal() {
  for (std::string_view literal : {std::string_view("true"), std::string_view("false"), std::string_view("null")}) {
    // Only the prefix is compared: "nullx" scans as null and the "x" fails the text afterwards.
    if (static_cast<std::size_t>(end_ - pos_) >= literal.size() && std::string_view(pos_, literal.size()) == literal) {
      pos_ += literal.size();
      return true;
    }
  }
  return false;
}

// Without a backslash the key is a view into the text; with one it is decoded into scratch, which
// the caller must keep alive while it uses the key.
bool JsonReader::read_key(std::string_view& key, std::string& scratch) {
  if (!take('"')) {
    fail();
    return false;
  }
  const char* start = pos_;
  bool escaped = false;
  {
    // Most keys have no escape: they are read in place.
    const char* p = pos_;
    while (p != end_ && *p != '"' && *p != '\\') ++p;
    escaped = p != end_ && *p == '\\';
  }
  if (!escaped) {
    if (!scan_string(nullptr)) {
      fail();
      return false;
    }
    // pos_ - 1 leaves out the closing quote that scan_string stepped past.
    key = std::string_view(start, static_cast<std::size_t>(pos_ - 1 - start));
  } else {
    scratch.clear();
    if (!scan_string(&scratch)) {
      fail();
      return false;
    }
    key = scratch;
  }
  skip_space();
  if (!take(':')) {
    fail();
    return false;
  }
  return true;
}

bool JsonReader::next_item(char close) {
  skip_space();
  if (take(',')) {
    skip_space();
    return true;
  }
  if (take(close)) {
    // A closed container counts as one value, so the caller's callback sees its whole object or
    // array as read.
    ++values_;
    return false;
  }
  fail();
  return false;
}

std::optional<std::string> JsonReader::read_string() {
  if (peek() != Kind::String) {
    skip();
    return std::nullopt;
  }
  // Steps past the opening quote that peek saw, since scan_string starts after it.
  ++pos_;
  std::string text;
  if (!scan_string(&text)) {
    fail();
    return std::nullopt;
  }
  ++values_;
  return text;
}

std::optional<JsonReader::Number> JsonReader::read_number() {
  if (peek() != Kind::Number) {
    skip();
    return std::nullopt;
  }
  Number number;
  if (!scan_number(&number)) {
    fail();
    return std::nullopt;
  }
  ++values_;
  return number;
}

void JsonReader::skip() {
  // Without recursion: the open containers are kept as a string of their closing brackets.
  std::string open;
  skip_space();
  while (!failed_) {
    // One value.
    if (pos_ == end_) return fail();
    const char c = *pos_;
    bool done = true;
    if (c == '{' || c == '[') {
      ++pos_;
      skip_space();
      const char close = c == '{' ? '}' : ']';
      if (!take(close)) {
        open.push_back(close);
        done = false;
        if (close == '}') {
          std::string_view key;
          std::string scratch;
          // After an opening brace that is not closed at once, the first key is read here so that
          // the next pass of the loop sees a value.
          if (!read_key(key, scratch)) return;
          skip_space();
        }
      }
    } else if (c == '"') {
      ++pos_;
      if (!scan_string(nullptr)) return fail();
    } else if (c == '-' || is_digit(c)) {
      if (!scan_number(nullptr)) return fail();
    } else if (!scan_literal()) {
      return fail();
    }
    // A container just opened has no value finished yet, so the close-and-separator step is passed
    // over.
    if (!done) continue;
    // After a value: close what ends here, then the next member or element.
    while (true) {
      if (open.empty()) {
        ++values_;
        return;
      }
      skip_space();
      if (pos_ == end_) return fail();
      const char next = *pos_++;
      if (next == open.back()) {
        open.pop_back();
        continue;
      }
      if (next != ',') return fail();
      skip_space();
      // Inside an object, a comma must be followed by a key and colon before the next value.
      if (open.back() == '}') {
        std::string_view key;
        std::string scratch;
        if (!read_key(key, scratch)) return;
        skip_space();
      }
      break;
    }
  }
}

std::string_view JsonReader::read_raw() {
  skip_space();
  // The view runs from the value's first byte to just after it and points into the text, so the
  // text must outlive it; it is empty on failure.
  const char* start = pos_;
  skip();
  if (failed_) return {};
  return std::string_view(start, static_cast<std::size_t>(pos_ - start));
}

bool JsonReader::finish() {
  // When the caller read nothing, the one value is still passed over, so finish checks the whole
  // text.
  if (values_ == 0) skip();
  skip_space();
  // Anything after the value but white space fails the text.
  if (pos_ != end_) fail();
  return !failed_;
}

}  // namespace tessaloom
