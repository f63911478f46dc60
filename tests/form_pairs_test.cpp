/*
 * Checks the form-pair codec both ways. Parsing splits on '&' and drops empty pieces, cuts each
 * piece at its first '=', turns '+' into a space and decodes valid %XX escapes while leaving
 * broken ones as text. Bytes that are not valid UTF-8 become U+FFFD. Serializing writes '+' for a
 * space and %XX for every byte the first serialize case does not keep.
 */
#include <gtest/gtest.h>

#include "lib/form_pairs.h"

namespace tessaloom {
namespace {

// One input string and the ordered pairs it must give; repeated keys stay as separate pairs.
struct ParseCase {
  const char* text;
  FormPairs pairs;
};

// GoogleTest uses this overload to show a failing parameter by its input text instead of a byte
// dump.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class FormPairsParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(FormPairsParse, DecodesLikeABrowser) {
  EXPECT_EQ(parse_form_pairs(GetParam().text), GetParam().pairs) << GetParam().text;
}

// Worked case "k=%2B+%25%4": %2B gives '+', the bare '+' a space and %25 a '%'. The trailing "%4"
// has one hex digit, so it stays literal, giving "+ %%4". A piece with no '=' gets an empty value.
INSTANTIATE_TEST_SUITE_P(
    FormPairs, FormPairsParse,
    ::testing::Values(ParseCase{"", {}}, ParseCase{"&&", {}}, ParseCase{"a=1&&b", {{"a", "1"}, {"b", ""}}},
                      ParseCase{"=x", {{"", "x"}}}, ParseCase{"a==b", {{"a", "=b"}}},
                      ParseCase{"a=1&a=2", {{"a", "1"}, {"a", "2"}}}, ParseCase{"+%20%zz%E4%B8%AD", {{"  %zz中", ""}}},
                      ParseCase{"k=%2B+%25%4", {{"k", "+ %%4"}}}, ParseCase{"%3D=%26", {{"=", "&"}}},
                      // Invalid UTF-8: one U+FFFD per byte that cannot go on, a cut sequence gives one.
                      ParseCase{"%FF", {{"\uFFFD", ""}}}, ParseCase{"%E4%B8a", {{"\uFFFDa", ""}}},
                      ParseCase{"%E0%80%80", {{"\uFFFD\uFFFD\uFFFD", ""}}},
                      ParseCase{"%ED%A0%80", {{"\uFFFD\uFFFD\uFFFD", ""}}},
                      ParseCase{"%F4%90%80%80", {{"\uFFFD\uFFFD\uFFFD\uFFFD", ""}}},
                      ParseCase{"%F0%9F%98%80%F0%9F", {{"\U0001F600\uFFFD", ""}}},
                      ParseCase{"%EF%BB%BFa", {{"\uFEFFa", ""}}}));

TEST(FormPairsSerialize, EscapesAllButUnreservedBytes) {
  EXPECT_EQ(serialize_form_pairs({{"a b", "*-._~!"}, {"中", "&=+"}, {"", ""}}), "a+b=*-._%7E%21&%E4%B8%AD=%26%3D%2B&=");
  const FormPairs nested = {{"offset", "10"}, {"basetime", "77"}};
  // Each level escapes the '%' written by the level inside it, so '=' becomes %3D and then %253D.
  EXPECT_EQ(serialize_form_pairs({{"att", serialize_form_pairs({{"back_server_info", serialize_form_pairs(nested)}})}}),
            "att=back_server_info%3Doffset%253D10%2526basetime%253D77");
  // Spaces, '+', '=', '&' and non-ASCII bytes survive serialize followed by parse.
  EXPECT_EQ(parse_form_pairs(serialize_form_pairs({{"x y", "1+1=2 & ä"}})), (FormPairs{{"x y", "1+1=2 & ä"}}));
}

}  // namespace
}  // namespace tessaloom
