#pragma once
// A one-pass reader of a JSON text for callers that want a few members of a larger document:
// it decodes only the values the caller reads and checks the rest as it passes over them.
//
// It accepts exactly the texts nlohmann::json::parse accepts (one value, white space around it,
// an optional UTF-8 byte order mark in front, no comments, strings of well-formed UTF-8 without
// raw control characters, numbers that fit a double) and reads values as that parser does:
// integers as signed or unsigned 64-bit numbers when they fit, otherwise as doubles. A repeated
// key reaches the caller each time, in text order; the parser keeps the last.
//
//   JsonReader reader(text);
//   std::optional<std::string> name;
//   reader.read_object([&](std::string_view key) { if (key == "name") name = reader.read_string(); });
//   if (!reader.finish()) name.reset();  // the text was not JSON: nothing of it counts

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaloom {

class JsonReader {
 public:
  enum class Kind { Object, Array, String, Number, Literal, Invalid };

  struct Number {
    enum class Type { Integer, Unsigned, Float };
    Type type = Type::Integer;
    std::int64_t integer = 0;          // Type::Integer
    std::uint64_t unsigned_value = 0;  // Type::Unsigned: a non-negative integer
    double floating = 0;               // Type::Float
  };

  explicit JsonReader(std::string_view text);

  // The kind of the next value; Invalid once the text has failed.
  Kind peek();

  // Calls `member(key)` for each member of the next value, if it is an object: `member` reads
  // the member's value or leaves it, and a value left is passed over. Answers false (and passes
  // the value over) when the next value is no object.
  template <class Member>
  bool read_object(Member&& member);
  // Calls `element()` for each element of the next value, if it is an array, likewise.
  template <class Element>
  bool read_array(Element&& element);

  // The next value when it is a string (decoded), or a number; none otherwise, the value passed
  // over.
  std::optional<std::string> read_string();
  std::optional<Number> read_number();
  // Passes over the next value.
  void skip();
  // Passes over the next value and answers its text.
  std::string_view read_raw();

  // True when the text was one valid JSON value, read or passed over, and white space after it.
  bool finish();
  bool failed() const { return failed_; }

 private:
  void fail();
  void skip_space();
  bool take(char c);
  // After the opening quote; appends the decoded string to `out` when given. False on an error.
  bool scan_string(std::string* out);
  bool scan_number(Number* out);
  bool scan_literal();
  // A member's key and the colon after it; the key points into the text or into `scratch`.
  bool read_key(std::string_view& key, std::string& scratch);
  // After a member or element: true for another, false at the end (or on an error).
  bool next_item(char close);

  const char* pos_;
  const char* end_;
  bool failed_ = false;
  std::uint64_t values_ = 0;  // values read or passed over, to tell whether a callback read one
};

template <class Member>
bool JsonReader::read_object(Member&& member) {
  if (peek() != Kind::Object) {
    skip();
    return false;
  }
  ++pos_;
  skip_space();
  if (take('}')) {
    ++values_;
    return true;
  }
  std::string scratch;
  do {
    std::string_view key;
    if (!read_key(key, scratch)) return true;
    const auto before = values_;
    member(key);
    if (failed_) return true;
    if (values_ == before) skip();
  } while (next_item('}'));
  return true;
}

template <class Element>
bool JsonReader::read_array(Element&& element) {
  if (peek() != Kind::Array) {
    skip();
    return false;
  }
  ++pos_;
  skip_space();
  if (take(']')) {
    ++values_;
    return true;
  }
  do {
    const auto before = values_;
    element();
    if (failed_) return true;
    if (values_ == before) skip();
  } while (next_item(']'));
  return true;
}

}  // namespace tessaloom
