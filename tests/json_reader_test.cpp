/*
 * Checks JsonReader against nlohmann::json as the reference parser. Each text, whether a named
 * edge case or a random document and a damaged copy of it, must be accepted by the reader exactly
 * when the library parses it without error. For accepted texts that json_nesting_within passes at
 * 64, rebuilt walks the text through peek and the read calls, and the result must match the
 * library's value under same, which tells integer from unsigned and compares doubles by their
 * bits. A last test drives read_object and read_array with callbacks that read only some values,
 * and checks that finish still judges the whole text.
 */
#include <gtest/gtest.h>

#include <bit>
#include <random>

#include "lib/json_nesting.h"
#include "lib/json_reader.h"
#include "support/varied_json.h"

namespace tessaloom {
namespace {

using nlohmann::json;

// The value of the text as the reader hands it out, built into a document.
json rebuilt(JsonReader& reader) {
  // peek decides which read call follows, and each branch consumes exactly one value, so the
  // recursion inside the object and array callbacks keeps the reader in step with the text.
  switch (reader.peek()) {
    case JsonReader::Kind::Object: {
      json object = json::object();
      // Assigning through operator[] lets a repeated key overwrite the earlier one, as the
      // library's parser does; the RepeatedKeyLastWins case depends on this.
      reader.read_object([&](std::string_view key) { object[std::string(key)] = rebuilt(reader); });
      return object;
    }
    case JsonReader::Kind::Array: {
      json array = json::array();
      reader.read_array([&] { array.push_back(rebuilt(reader)); });
      return array;
    }
    // A failed read yields an empty string here instead of stopping, so the failure shows up
    // through finish and the comparison rather than through an exception.
    case JsonReader::Kind::String: return reader.read_string().value_or("");
    case JsonReader::Kind::Number: {
      const auto number = reader.read_number().value_or(JsonReader::Number{});
      // The three number types map onto the library's integer, unsigned and float kinds, so same
      // can check that 18446744073709551615 came back unsigned and -9223372036854775808 came back
      // signed.
      if (number.type == JsonReader::Number::Type::Integer) return number.integer;
      if (number.type == JsonReader::Number::Type::Unsigned) return number.unsigned_value;
      return number.floating;
    }
    case JsonReader::Kind::Literal: {
      // The literal is told apart only by its raw text; any text other than true or false becomes
      // null.
      const std::string_view literal = reader.read_raw();
      return literal == "true" ? json(true) : literal == "false" ? json(false) : json(nullptr);
    }
    // Kinds not handled above are skipped and returned as null, which then fails the comparison
    // unless the library also produced null.
    default: reader.skip(); return json();
  }
}

// Equal values of equal kinds: a signed and an unsigned 1 differ, doubles compare bit for bit.
bool same(const json& a, const json& b) {
  // Checked first so that an integer 1 and an unsigned 1, which the library's == treats as equal,
  // count as different.
  if (a.type() != b.type()) return false;
  // Comparing bit patterns keeps 0.0 and -0.0 apart, which == would not, and the random documents
  // hold -0.0.
  if (a.is_number_float())
    return std::bit_cast<std::uint64_t>(a.get<double>()) == std::bit_cast<std::uint64_t>(b.get<double>());
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // Members are looked up by key rather than walked in step, so the result does not depend on
    // member order.
    for (auto it = a.begin(); it != a.end(); ++it)
      if (!b.contains(it.key()) || !same(*it, b.at(it.key()))) return false;
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

// The reader accepts the text exactly when the library parses it, and reads the value the
// library builds.
void expect_read_as_the_library_parses(const std::string& text) {
  // With no callback and exceptions turned off, a text the library rejects comes back as a
  // discarded value instead of throwing.
  const json parsed = json::parse(text, nullptr, false);
  // This reader makes no read calls before finish, which checks that finish alone validates the
  // whole text.
  JsonReader passing(text);
  EXPECT_EQ(passing.finish(), !parsed.is_discarded()) << text;
  // Deep texts such as the 20000-level DeepArrays stop here after the acceptance check, so the
  // recursion in rebuilt and same only runs on texts within 64 levels.
  if (parsed.is_discarded() || !json_nesting_within(text, 64)) return;
  JsonReader reader(text);
  const json value = rebuilt(reader);
  // A text the library accepts must also finish cleanly after a full read, not only when finish is
  // called with no reads.
  ASSERT_TRUE(reader.finish()) << text;
  EXPECT_TRUE(same(value, parsed)) << text << "\n" << value.dump() << "\n" << parsed.dump();
}

struct TextCase {
  std::string name;
  std::string text;
};
// Makes gtest print only the case name instead of the raw bytes of the text.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class JsonReaderEdges : public ::testing::TestWithParam<TextCase> {};

TEST_P(JsonReaderEdges, AcceptsAndReadsAsTheLibrary) { expect_read_as_the_library_parses(GetParam().text); }

// The name generator uses each case's name as the test suffix, so names must stay unique and be
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    JsonReader, JsonReaderEdges,
    ::testing::Values(
        TextCase{"Empty", ""}, TextCase{"OnlySpace", " \n\t\r "}, TextCase{"Scalar", " 12 "},
        TextCase{"TrailingText", "{} x"}, TextCase{"TwoValues", "[] []"}, TextCase{"TrailingComma", "[1,]"},
        TextCase{"MemberTrailingComma", R"({"a":1,})"}, TextCase{"MissingColon", R"({"a" 1})"},
        TextCase{"KeyNotString", "{1:2}"}, TextCase{"ByteOrderMark", "\xEF\xBB\xBF{\"a\":1}"},
        TextCase{"BrokenByteOrderMark", "\xEF\xBB{}"}, TextCase{"ByteOrderMarkAfterSpace", " \xEF\xBB\xBF{}"},
        TextCase{"Comment", "/* c */ {}"}, TextCase{"Literals", "[true,false,null]"}, TextCase{"CutLiteral", "[tru]"},
        TextCase{"LiteralRunOn", "[nullx]"}, TextCase{"MinusZero", "-0"}, TextCase{"LeadingZero", "[01]"},
        TextCase{"BarePoint", "[1.]"}, TextCase{"PointFirst", "[.5]"}, TextCase{"BareExponent", "[1e]"},
        TextCase{"SignedExponent", "[1E+2,1e-2,-1.5E3]"}, TextCase{"PlusSign", "[+1]"},
        TextCase{"LargestIntegers", "[9223372036854775807,-9223372036854775808,18446744073709551615]"},
        TextCase{"IntegersPastSixtyFourBits", "[18446744073709551616,-9223372036854775809]"},
        TextCase{"OverflowingDouble", "[1e400]"}, TextCase{"OverflowingInteger", "[" + std::string(400, '9') + "]"},
        TextCase{"UnderflowingDouble", "[1e-400]"}, TextCase{"Escapes", R"(["\" \\ \/ \b \f \n \r \t \u00e9 \u4E2D"])"},
        TextCase{"EscapedNul", R"(["a\u0000b"])"}, TextCase{"SurrogatePair", R"(["\ud83d\ude00"])"},
        TextCase{"LoneHighSurrogate", R"(["\ud83d x"])"}, TextCase{"HighThenNonLow", R"(["\ud83d\u0041"])"},
        TextCase{"LoneLowSurrogate", R"(["\ude00"])"}, TextCase{"ShortUnicodeEscape", R"(["\u12"])"},
        TextCase{"BadHexDigit", R"(["\u12g4"])"}, TextCase{"UnknownEscape", R"(["\x"])"},
        TextCase{"RawControlCharacter", "[\"a\x01\"]"}, TextCase{"RawDelete", "[\"a\x7f\"]"},
        TextCase{"Utf8", "[\"中文 😀 é\"]"}, TextCase{"OverlongUtf8", "[\"\xC0\x80\"]"},
        TextCase{"EncodedSurrogate", "[\"\xED\xA0\x80\"]"}, TextCase{"PastLastScalar", "[\"\xF4\x90\x80\x80\"]"},
        TextCase{"CutUtf8", "[\"\xE4\xB8\"]"}, TextCase{"Utf8OutsideString", "[\xE4\xB8\xAD]"},
        TextCase{"UnclosedString", "[\"abc"}, TextCase{"EscapedKey", R"({"\u0061b":1,"ab":2})"},
        TextCase{"RepeatedKeyLastWins", R"({"a":{"b":1},"a":[2]})"}, TextCase{"NulByte", std::string("[1,\0 2]", 7)},
        TextCase{"DeepArrays", std::string(20000, '[') + std::string(20000, ']')},
        TextCase{"DeepUnbalanced", std::string(20000, '[') + std::string(19999, ']')}),
    [](const auto& info) { return info.param.name; });

// Below depth 4 any of six kinds can come out; from depth 4 on only the four scalar kinds can, so
// containers never nest more than four levels.
json random_value(std::mt19937& random, int depth) {
  static const char* const kKeys[] = {"a", "b", "url", "", "键", "a b", "\"q\"", "😀"};
  static const char* const kTexts[] = {"", "text", "中文", "a\"b\\c/d", "tab\there", "\x01\x1f", "😀 emoji", " //x "};
  const auto kind = random() % (depth > 3 ? 4u : 6u);
  switch (kind) {
    case 0: return kTexts[random() % 8];
    case 1: {
      // The table covers zero, negative zero, doubles near both ends of the range including the
      // smallest subnormal, and the int64 and uint64 limits. The int64 minimum is written as
      // -9223372036854775807 - 1 because the literal 9223372036854775808 does not fit in long
      // long.
      static const json kNumbers[] = {0,
                                      -0.0,
                                      1,
                                      -1,
                                      7.25,
                                      1e300,
                                      -2.5e-300,
                                      5e-324,
                                      9223372036854775807LL,
                                      (-9223372036854775807LL - 1),
                                      18446744073709551615ULL,
                                      0.1};
      return kNumbers[random() % 12];
    }
    case 2: return random() % 3 == 0 ? json(nullptr) : json(random() % 2 == 0);
    // The cast happens before 1000 is subtracted, so the result spans -1000 to 999 instead of
    // wrapping in unsigned arithmetic.
    case 3: return static_cast<std::int64_t>(random() % 2000) - 1000;
    case 4: {
      json object = json::object();
      for (auto n = random() % 5; n > 0; --n) object[kKeys[random() % 8]] = random_value(random, depth + 1);
      return object;
    }
    default: {
      json array = json::array();
      for (auto n = random() % 5; n > 0; --n) array.push_back(random_value(random, depth + 1));
      return array;
    }
  }
}

TEST(JsonReader, RandomTextsAndTheirDamagedCopiesReadAsTheLibraryParses) {
  // A fixed seed makes every run see the same 1500 documents and damaged copies.
  std::mt19937 random(11);
  for (int i = 0; i < 1500; ++i) {
    const std::string text = testing::varied_json_text(random_value(random, 0), random);
    expect_read_as_the_library_parses(text);
    expect_read_as_the_library_parses(testing::damaged_json_text(text, random));
    // Stops at the first failing round, so one failure does not produce up to 3000 reports.
    if (HasFailure()) return;
  }
}

TEST(JsonReader, CallbacksThatLeaveValuesAndRepeatedKeys) {
  // The callback never reads the value of "skip", and "take" appears twice, so the reader must
  // pass over unread values and hand out every repeated key.
  JsonReader reader(R"({"skip":{"deep":[1,{"x":"y"}]},"take":"one","take":"two","n":-3})");
  std::vector<std::string> taken;
  std::optional<JsonReader::Number> n;
  // The callback reads a value only for "take" and "n"; for every other key the reader passes over
  // the value itself.
  EXPECT_TRUE(reader.read_object([&](std::string_view key) {
    if (key == "take") taken.push_back(reader.read_string().value_or("?"));
    if (key == "n") n = reader.read_number();
  }));
  EXPECT_TRUE(reader.finish());
  EXPECT_EQ(taken, (std::vector<std::string>{"one", "two"}));
  ASSERT_TRUE(n);
  EXPECT_EQ(n->type, JsonReader::Number::Type::Integer);
  EXPECT_EQ(n->integer, -3);

  // A value of another kind is passed over; the reader goes on after it.
  JsonReader mixed(R"([{"a":1},"s",[2]])");
  std::vector<bool> objects;
  // read_object on a string or an array returns false without reading into it, and read_array
  // still moves on to the next element.
  mixed.read_array([&] { objects.push_back(mixed.read_object([](std::string_view) {})); });
  EXPECT_TRUE(mixed.finish());
  EXPECT_EQ(objects, (std::vector<bool>{true, false, false}));

  // Whatever was read of a text that turns out broken, finish says so.
  JsonReader broken(R"({"a":"b"} trailing)");
  // read_object succeeds because the object itself is whole; only finish sees the text that
  // follows it.
  EXPECT_TRUE(broken.read_object([&](std::string_view) { (void)broken.read_string(); }));
  EXPECT_FALSE(broken.finish());
}

}  // namespace
}  // namespace tessaloom
