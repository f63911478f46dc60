/*
 * Checks that trim_ascii removes only the given characters, and only from the two ends. Inner
 * spaces, a lone CR when the set omits it, and multi-byte UTF-8 sequences are all left alone. A
 * separate test checks the default set.
 */
#include <gtest/gtest.h>

#include <string>

#include "lib/utf8.h"

namespace tessaloom {
namespace {

struct TrimCase {
  std::string text;
  std::string characters;
  std::string trimmed;
};

// Names each case in gtest output by its input and its character set, both escaped.
void PrintTo(const TrimCase& c, std::ostream* os) {
  *os << testing::PrintToString(c.text) << " without " << testing::PrintToString(c.characters);
}

class TrimAscii : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimAscii, RemovesOnlyTheGivenCharactersAtTheEnds) {
  EXPECT_EQ(trim_ascii(GetParam().text, GetParam().characters), GetParam().trimmed);
}

INSTANTIATE_TEST_SUITE_P(
    Text, TrimAscii,
    ::testing::Values(TrimCase{"", " \t\r\n", ""}, TrimCase{" \t\r\n", " \t\r\n", ""}, TrimCase{"a", " \t\r\n", "a"},
                      TrimCase{"\r\n text/html; charset=gbk \t", " \t\r\n", "text/html; charset=gbk"},
                      TrimCase{" a b ", " \t\r\n", "a b"},
                      // Header white space alone: CR and LF stay.
                      TrimCase{"\t bytes=0-\r", " \t", "bytes=0-\r"},
                      // Bytes of UTF-8 text are never taken for white space.
                      TrimCase{"\xE3\x80\x80x\xC2\xA0", " \t\r\n", "\xE3\x80\x80x\xC2\xA0"}));

// With no set given, space, tab, CR and LF are removed from both ends.
TEST(TrimAscii, TrimsSpaceTabCrAndLfByDefault) { EXPECT_EQ(trim_ascii("\n\r\t x \t\r\n"), "x"); }

}  // namespace
}  // namespace tessaloom
