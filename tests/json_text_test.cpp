// The stored JSON texts must be byte for byte what the JSON library's own writer gives (feed keys
// hash them, and files written before compare equal): random documents, with strings of every
// kind of byte, are written both ways.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "archive/json_text.h"

namespace tessaloom {
namespace {

using nlohmann::json;

// Joins zero to seven pieces chosen at random, so the strings range from empty to several mixed
// runs of valid and invalid bytes.
std::string random_string(std::mt19937& random) {
  // Plain text, every escaped character, valid sequences of two to four bytes, and byte runs
  // that are not UTF-8: stray continuations, overlong forms, surrogates, past U+10FFFF, cut
  // sequences, bytes that never start one.
  static const std::vector<std::string> pieces = {"a",
                                                  "Qzone",
                                                  " ",
                                                  "/",
                                                  "\"",
                                                  "\\",
                                                  "\b",
                                                  "\f",
                                                  "\n",
                                                  "\r",
                                                  "\t",
                                                  "\x01",
                                                  "\x1f",
                                                  "\x7f",
                                                  "\0",
                                                  "中",
                                                  "é",
                                                  "😀",
                                                  "\xef\xbf\xbd",
                                                  "\x80",
                                                  "\xbf",
                                                  "\xc0\xaf",
                                                  "\xc1\xbf",
                                                  "\xe0\x80\xaf",
                                                  "\xe0\x9f\xbf",
                                                  "\xed\xa0\x80",
                                                  "\xed\x9f\xbf",
                                                  "\xf0\x8f\xbf\xbf",
                                                  "\xf4\x90\x80\x80",
                                                  "\xf4\x8f\xbf\xbf",
                                                  "\xf5\x80\x80\x80",
                                                  "\xff",
                                                  "\xc3",
                                                  "\xe4\xb8",
                                                  "\xf0\x9f\x98",
                                                  "\xe4\xb8"
                                                  "a"};
  std::string text;
  const int count = static_cast<int>(random() % 8);
  for (int i = 0; i < count; ++i) {
    // The last piece is written as two adjacent literals so that the "a" is not read as another
    // hex digit of the \xb8 escape; it gives a cut sequence followed by plain text.
    const std::string& piece = pieces[random() % pieces.size()];
    // The "\0" literal builds an empty std::string, because the constructor stops at the first
    // NUL, so that entry is turned back into a single NUL byte here.
    text += piece.empty() ? std::string(1, '\0') : piece;
  }
  return text;
}

json random_value(std::mt19937& random, int depth) {
  // Below depth 4 all eight kinds are possible; deeper down only the six scalar kinds are, which
  // caps how far objects and arrays nest.
  switch (random() % (depth > 3 ? 6 : 8)) {
    case 0: return nullptr;
    case 1: return random() % 2 == 0;
    case 2: {
      // Both int64 limits are included, so signed numbers at the edges of their range get written
      // too.
      static const std::int64_t integers[] = {
          0, -1, 7, 1700000000, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
      return integers[random() % std::size(integers)];
    }
    // The uint64 maximum is stored as the library's unsigned kind, a value that no int64 can hold.
    case 3: return random() % 2 ? json(std::numeric_limits<std::uint64_t>::max()) : json(std::uint64_t{42});
    case 4: {
      // NaN and infinity have no JSON form, and the library writer emits them as null, so
      // json_text must do the same; -0.0, 0.1 and 1e300 check how floats are spelled.
      static const double floats[] = {0.5, -0.0, 1e300,        2.5e-8,
                                      3.0, 0.1,  std::nan(""), std::numeric_limits<double>::infinity()};
      return floats[random() % std::size(floats)];
    }
    case 5: return random_string(random);
    case 6: {
      json object = json::object();
      const int count = static_cast<int>(random() % 5);
      // Random strings serve as keys too, so keys carry invalid UTF-8 and control bytes, and equal
      // keys collapse into one member.
      for (int i = 0; i < count; ++i) object[random_string(random)] = random_value(random, depth + 1);
      return object;
    }
    default: {
      json array = json::array();
      const int count = static_cast<int>(random() % 5);
      for (int i = 0; i < count; ++i) array.push_back(random_value(random, depth + 1));
      return array;
    }
  }
}

TEST(JsonText, MatchesTheLibraryWriterOnRandomDocuments) {
  // The seed is fixed, so the 20000 documents are the same on every run and a reported round
  // number can be replayed.
  std::mt19937 random(2026);
  for (int round = 0; round < 20000; ++round) {
    const json value = random_value(random, 0);
    // The reference is compact output with no indent, non-ASCII text left as UTF-8 rather than
    // escaped, and invalid UTF-8 replaced instead of throwing; json_text must match exactly this
    // setting.
    const std::string expected = value.dump(-1, ' ', false, json::error_handler_t::replace);
    ASSERT_EQ(json_text(value), expected) << "round " << round;
  }
}

TEST(JsonText, AppendsAfterWhatIsThere) {
  std::string out = "prefix:";
  append_json_text(out, json::parse(R"({"b":[1,"\u0001"],"a":"\u00e9\ud83d\ude00"})"));
  EXPECT_EQ(out, "prefix:{\"a\":\"é😀\",\"b\":[1,\"\\u0001\"]}");
  // append_json_string writes a quoted string after whatever is already in out. The lone 0xff byte
  // becomes EF BF BD, the UTF-8 form of U+FFFD, in line with the replace setting.
  append_json_string(out, std::string("x\xffy"));
  EXPECT_EQ(out, "prefix:{\"a\":\"é😀\",\"b\":[1,\"\\u0001\"]}\"x\xef\xbf\xbdy\"");
}

}  // namespace
}  // namespace tessaloom
