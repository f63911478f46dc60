/*
 * Pins down how parse_qzone_response turns a raw Qzone answer body into one JSON value. Blank
 * bodies become {"code":0}, leading white space and byte-order marks are stripped, and a
 * whole-text JSON document is taken as is. Otherwise a frame callback's argument is preferred, and
 * then a scan over brace-delimited slices picks the longest object with a code key, or else the
 * latest-starting parseable object. Failures carry a fixed prefix and an excerpt of at most 180
 * characters of the cleaned text. Further tests check the nesting limit and NUL handling of
 * parse_json_document, parse_callback_body, check_api_code, and the brace scan against a literal
 * reference scan on random inputs.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lib/json_nesting.h"
#include "lib/utf8.h"
#include "qzone/response.h"

namespace tessaloom {
namespace {

// UTF-8 bytes of U+FEFF, the byte-order mark the parser strips from the front of a body.
const std::string kBom = "\xEF\xBB\xBF";
// Every parse failure starts with this prefix, and the expected strings below append the excerpt
// by hand.
const std::string kFailPrefix = "解析 QQ 空间响应失败：响应片段：";

// Builds count copies of piece, so a count of zero or less gives an empty string.
std::string repeat(const std::string& piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

// What a parse gives, as one comparable text: the value's JSON, or "error: " and the error.
std::string outcome(const Result<nlohmann::json>& result) {
  // Folds success and failure into one string so each case needs a single EXPECT_EQ; dump() prints
  // object keys sorted because nlohmann::json stores objects in a std::map by default.
  return result ? result->dump() : "error: " + result.error();
}

// Leading cleanup removes white space, then a run of byte-order marks, then white space again, and
// stops there. For example, BOM, space, BOM, "[1]" loses only the first mark and the space, so the
// second mark stays in the text and in the excerpt.
TEST(QzoneResponse, TurnsEveryShapeOfAnswerIntoOneValue) {
  struct Case {
    const char* what;
    std::string input;
    std::string expected;  // the value's JSON text, or "error: ..."
  };
  // With 79 more braces after it, the object's own closing brace is exactly 80th from the end, the
  // farthest-inward closer the scan may still try.
  const std::string brace_tail_79 = repeat("}", 79);
  // 300 three-byte characters, or 900 bytes: the excerpt must cut after 180 characters, not 180
  // bytes, so the cut lands on a character boundary.
  const std::string chinese_300 = repeat("错", 300);
  const std::vector<Case> cases = {
      {"empty body", "", R"({"code":0})"},
      {"spaces and line breaks", " \r\n\t \n", R"({"code":0})"},
      {"one byte-order mark", kBom, R"({"code":0})"},
      {"marks between white space are all removed", " \n" + kBom + kBom + " \t{\"code\":0,\"b\":1}\n",
       R"({"b":1,"code":0})"},
      {"a mark after white space after a mark stays, so no whole-text value", kBom + " " + kBom + "[1]",
       "error: " + kFailPrefix + kBom + "[1]"},
      {"a mark after white space after a mark: the scan finds the object", kBom + " " + kBom + R"({"a":1})",
       R"({"a":1})"},
      {"array", "[1,2]", "[1,2]"},
      {"literal null", "null", "null"},
      {"a string", "\"text\"", "\"text\""},
      {"keys come back sorted", R"({"b":1,"a":{"d":2,"c":3}})", R"({"a":{"c":3,"d":2},"b":1})"},
      {"number kinds are kept",
       R"({"u":18446744073709551615,"i":-9223372036854775808,"f":1.5,"big":18446744073709551616})",
       R"({"big":1.8446744073709552e+19,"f":1.5,"i":-9223372036854775808,"u":18446744073709551615})"},
      {"frame callback page",
       R"(<html><script type="text/javascript">document.domain="qq.com";frameElement.callback({"code":0,"data":{"n":1}});</script></html>)",
       R"({"code":0,"data":{"n":1}})"},
      {"the frame callback wins over an earlier object with code",
       R"(<script>var a = {"code":1,"longer":true}; frameElement.callback({"x":1});</script>)", R"({"x":1})"},
      {"the last frame callback counts", R"(frameElement.callback({"n":1}); frameElement.callback({"n":2});)",
       R"({"n":2})"},
      {"frame callback slice runs to the last brace and fails; the scan keeps the empty object",
       R"(<script>frameElement.callback({"x":1}); var y = {};</script>)", "{}"},
      {"JSONP: the outer object, not the nested one found first", R"(jsonp_cb({"code":0,"data":{"inner":{"v":1}}});)",
       R"({"code":0,"data":{"inner":{"v":1}}})"},
      {"trailing text after plain JSON", R"({"code":0} <!-- cached -->)", R"({"code":0})"},
      {"two objects with code: the longer, second", R"(a({"code":1}); b({"code":2,"x":1});)", R"({"code":2,"x":1})"},
      {"two objects with code: the longer, first", R"(a({"code":1,"x":1}); b({"code":2});)", R"({"code":1,"x":1})"},
      {"two objects with code of equal length: the later-starting one", R"(a({"code":1}); b({"code":2});)",
       R"({"code":2})"},
      {"objects without code: the later-starting one", R"(x {"a":1} y {"b":2} z)", R"({"b":2})"},
      {"an object with code beats a longer one without", R"(x {"code":1} y {"bbbbbbbbbbbb":2} z)", R"({"code":1})"},
      {"braces and quotes inside strings", R"(cb({"code":0,"s":"}{\"}","t":"{"});)",
       R"({"code":0,"s":"}{\"}","t":"{"})"},
      {"a nested object that does not parse spoils the outer one", R"(cb({"code":0,"d":{"a":b}});)",
       "error: " + kFailPrefix + R"(cb({"code":0,"d":{"a":b}});)"},
      {"a number beyond the floating-point range does not parse", R"(cb({"code":0,"v":1e400}))",
       "error: " + kFailPrefix + R"(cb({"code":0,"v":1e400}))"},
      {"arrays of objects inside the object", R"(cb({"code":0,"a":[{"x":[1,{"y":2}]},[]]}))",
       R"({"a":[{"x":[1,{"y":2}]},[]],"code":0})"},
      {"the closing brace with 79 more after it is tried", R"(x{"a":1})" + brace_tail_79, R"({"a":1})"},
      {"only the 80 last closing braces count", R"(}x{"a":1})" + brace_tail_79, R"({"a":1})"},
      {"the closing brace with 80 more after it is never tried", R"(x{"a":1})" + brace_tail_79 + "}",
       "error: " + kFailPrefix + R"(x{"a":1})" + brace_tail_79 + "}"},
      {"script braces that hold no JSON", "function () { return 1; }",
       "error: " + kFailPrefix + "function () { return 1; }"},
      {"300 characters: the excerpt has the first 180 (one per Chinese character)", chinese_300,
       "error: " + kFailPrefix + repeat("错", 180)},
      {"the excerpt comes from the cleaned text", "\n  " + kBom + "<html>", "error: " + kFailPrefix + "<html>"},
      {"a NUL byte ends no document: the scan finds the object with code",
       R"({"a":1})" + std::string(1, '\0') + R"({"code":5})", R"({"code":5})"},
      {"a NUL byte after the document: the scan finds it alone", R"({"code":0})" + std::string(1, '\0') + "junk}",
       R"({"code":0})"},
      {"a NUL byte inside an object spoils it", R"(x{"code":1,"a":")" + std::string(1, '\0') + R"("})",
       "error: " + kFailPrefix + R"(x{"code":1,"a":")" + std::string(1, '\0') + R"("})"},
  };
  for (const auto& c : cases) {
    // All cases share one EXPECT_EQ, so the trace names the failing case.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(outcome(parse_qzone_response(c.input)), c.expected);
  }
}

// parse_callback_body treats blank text as {"code":0}, where blank covers Unicode white space and
// not only ASCII, and fails with the same prefix as parse_qzone_response.
TEST(QzoneResponse, CallbackBodyTreatsBlankAsCodeZero) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", R"({"code":0})"},
      {" \n\t", R"({"code":0})"},
      {"\xE3\x80\x80", R"({"code":0})"},  // U+3000 is White_Space
      {R"({"code":-1,"msg":"x"})", R"({"code":-1,"msg":"x"})"},
      {"oops", "error: " + kFailPrefix + "oops"},
  };
  // The input is streamed on failure because these cases carry no description.
  for (const auto& c : cases) EXPECT_EQ(outcome(parse_callback_body(c.input)), c.expected) << c.input;
}

// A 200 KB page full of CSS and script braces, with a long run of unclosed nested objects, and the
// one JSONP object at its end. Trying every slice of every "{" would make this test crawl.
TEST(QzoneResponse, LargeHtmlPageYieldsItsJsonpObject) {
  std::string page = "<html><head><style>";
  for (int i = 0; i < 1500; ++i) page += ".c" + std::to_string(i) + " { color: red; margin: 0 }\n";
  page += "</style><script>";
  for (int i = 0; i < 1000; ++i)
    page += "function f" + std::to_string(i) + "(a) { if (a) { return {\"k\": a, \"n\": [1, {\"m\": 2}]}; } }\n";
  // Adds 8000 opening braces that never close; with the paragraph braces that follow, they offer a
  // huge number of candidate slices, none of them parseable.
  page += "var pending = " + repeat(R"({"a":{"b":[)", 4000) + "0;\n";
  page += "</script></head><body>";
  while (page.size() < 200 * 1024) page += "<p>{ 文本 }</p>";
  // The only parseable object with a code key sits at the very end of the page.
  page += R"(<script>callback({"code":0,"data":{"vFeeds":[{"id":1}],"attachinfo":"n"}});</script></body></html>)";
  EXPECT_EQ(outcome(parse_qzone_response(page)), R"({"code":0,"data":{"attachinfo":"n","vFeeds":[{"id":1}]}})");
}

// Builds levels openers followed by levels closers, e.g. nested("[", "]", 2) gives "[[]]".
std::string nested(const std::string& open, const std::string& close, std::size_t levels) {
  return repeat(open, static_cast<int>(levels)) + repeat(close, static_cast<int>(levels));
}

// Checks parse_json_document against kMaxJsonNesting, then runs parse_qzone_response on the same
// text to show the limit holds on that path too.
TEST(JsonDocument, NestingIsBoundedWhereverTheTextIsRead) {
  struct Case {
    const char* what;
    std::string text;
    bool parses;
  };
  const std::size_t limit = kMaxJsonNesting;
  // For objects the outer "{" is one level, so limit-1 nested "a":{ pairs reach exactly the limit
  // and limit pairs pass it by one.
  const std::vector<Case> cases = {
      {"arrays at the limit", nested("[", "]", limit), true},
      {"arrays one past the limit", nested("[", "]", limit + 1), false},
      {"objects at the limit", "{" + nested(R"("a":{)", "}", limit - 1) + "}", true},
      {"objects one past the limit", "{" + nested(R"("a":{)", "}", limit) + "}", false},
      {"60,000 levels", nested("[", "]", 60'000), false},
      {"brackets inside strings do not count", "[\"" + repeat("[{", 2000) + "\\\"\"]", true},
      {"siblings do not add up", "[" + nested("[", "]", limit - 1) + "," + nested("[", "]", limit - 1) + "]", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto document = parse_json_document(c.text);
    EXPECT_EQ(document.ok(), c.parses) << (document ? "" : document.error());
    if (!c.parses) {
      // Every rejected case here fails on depth alone, so one fixed message is expected.
      EXPECT_EQ(document.error(), "JSON 嵌套超过 512 层");
    }
    // The Qzone reader: the whole document or, with no brace to scan from, nothing. Past the
    // limit, nested objects may leave the scan an inner object, which then fits.
    const auto answer = parse_qzone_response(c.text);
    if (c.parses) {
      ASSERT_TRUE(answer) << answer.error();
      // Comparing with nlohmann's own parse of the text checks the value as well as the success.
      EXPECT_EQ(answer->dump(), nlohmann::json::parse(c.text).dump());
    } else if (c.text.find('{') == std::string::npos) {
      EXPECT_FALSE(answer);
    } else {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_TRUE(json_nesting_within(answer->dump()));
      EXPECT_LT(answer->dump().size(), c.text.size());
    }
  }
  // A frame callback or JSONP wrapper around a deep object is refused as well.
  const std::string deep_object = "{\"code\":0,\"d\":" + nested("[", "]", limit) + "}";
  // deep_object holds a single "{", so no inner object exists to fall back on; both the callback
  // path and the scan must refuse.
  EXPECT_FALSE(parse_qzone_response("frameElement.callback(" + deep_object + ");"));
  EXPECT_FALSE(parse_qzone_response("cb(" + deep_object + ");"));
  const std::string fitting_object = "{\"code\":0,\"d\":" + nested("[", "]", limit - 1) + "}";
  EXPECT_TRUE(parse_qzone_response("cb(" + fitting_object + ");"));
}

// parse_json_document rejects a NUL byte wherever it sits (after the document, before it, or
// inside a string) instead of treating it as white space or as an end marker.
TEST(JsonDocument, NulByteIsNoWhiteSpace) {
  for (const std::string& text : {R"({"code":0})" + std::string(1, '\0'), R"({"code":0})" + std::string(1, '\0') + "x",
                                  std::string(1, '\0') + R"({"code":0})", R"(["a)" + std::string(1, '\0') + R"("])"}) {
    const auto document = parse_json_document(text);
    // On an unexpected success, the parsed value is printed.
    ASSERT_FALSE(document) << document->dump();
    EXPECT_EQ(document.error(), "JSON 文本含有空字符（U+0000）");
  }
}

// The last resort exactly as written: for each "{" from the last to the first, the slices to the
// 80 farthest "}" from the farthest inwards, each parsed as a whole document.
Result<nlohmann::json> literal_brace_scan(const std::string& text) {
  // Records the position of every brace without regard for strings, so braces inside quoted text
  // are candidates too.
  std::vector<std::size_t> opens, closes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{') opens.push_back(i);
    if (text[i] == '}') closes.push_back(i);
  }
  // best keeps the longest parseable slice with a top-level code key, and fallback keeps the first
  // parseable slice met in scan order.
  std::optional<nlohmann::json> best, fallback;
  std::size_t best_length = 0;
  // Openers run from last to first, and only a strictly longer slice replaces best, so of two code
  // objects of equal length the later-starting one wins.
  for (auto p = opens.rbegin(); p != opens.rend(); ++p) {
    int tried = 0;
    // Closers run from the farthest inwards and stop before the opener. tried counts each closer
    // visited, skipped or not, so at most 80 are looked at per opener.
    for (auto q = closes.rbegin(); q != closes.rend() && *q >= *p && tried < 80; ++q, ++tried) {
      const std::string_view slice = std::string_view(text).substr(*p, *q - *p + 1);
      // A whole document: the library's grammar, no NUL byte, nesting within the limit.
      if (slice.find('\0') != std::string_view::npos || !json_nesting_within(slice)) continue;
      // With allow_exceptions false, a bad slice yields a discarded value instead of throwing.
      const auto value = nlohmann::json::parse(slice.begin(), slice.end(), nullptr, false);
      if (value.is_discarded()) continue;
      const std::size_t length = *q - *p + 1;
      // Example: in a({"code":1,"x":1}); b({"code":2}); the second object (10 bytes) is found
      // first, then the first one (16 bytes) replaces it because it is strictly longer.
      if (value.contains("code") && (!best || length > best_length)) {
        best = value;
        best_length = length;
      } else if (!fallback) {
        fallback = value;
      }
    }
  }
  // A code object beats any longer object without one; the fallback counts only when no slice had
  // code.
  if (best) return *best;
  if (fallback) return *fallback;
  // The caller only tests for failure, so this text is never compared.
  return fail("nothing");
}

// Random texts made of JSON fragments: whenever the whole text is no JSON document and has no
// frame callback, the result is that of the literal scan.
TEST(QzoneResponse, BraceScanAgreesWithTryingEverySlice) {
  // Fragments that combine into quoted braces, escapes, code keys, unbalanced braces and NUL
  // bytes.
  const std::vector<std::string> pieces = {
      "{",     "}",    "}",          "[",       "]",        "\"",    "\\",   ":",    ",",        " ",
      "1",     "-2",   "e5",         "x",       "\"code\"", "\"k\"", "true", "null", "{}",       "\"}\"",
      "\"{\"", "\\\"", "{\"code\":", "{\"k\":", "\"v\"",    "0",     "},",   "]}",   "{\"a\":[", std::string(1, '\0'),
  };
  // A fixed seed keeps the random rounds reproducible.
  std::mt19937 random(20240611);
  int agreed_on_values = 0;
  for (int round = 0; round < 20000; ++round) {
    // The leading "<" and trailing ">" stop the whole text from being a JSON document, and no
    // fragment forms a frame callback, so the parser must reach its brace scan.
    std::string text = "<";
    const int count = 1 + static_cast<int>(random() % 24);
    for (int i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
    // Every 50th round appends 70 to 89 closing braces, so the 80-closer limit falls on both sides
    // of real objects.
    if (round % 50 == 0) text += repeat("}", 70 + static_cast<int>(random() % 20));
    text += ">";
    const auto expected = literal_brace_scan(text);
    const auto actual = parse_qzone_response(text);
    if (expected) {
      ++agreed_on_values;
      EXPECT_EQ(outcome(actual), expected->dump()) << text;
    } else {
      EXPECT_FALSE(actual) << text;
    }
  }
  // Guards against a fragment table that rarely forms objects, which would leave most rounds
  // comparing failures only.
  EXPECT_GT(agreed_on_values, 1000) << "the fragments should form objects often";
}

// Code 0 passes as an integer or as a decimal string with an optional sign, and the value comes
// back equal to the input. Any other readable integer code becomes an error with that code and a
// text. The text comes from message when that key exists, else from msg; a non-string there gives
// the fixed unknown-error text, so message null hides a present msg.
TEST(QzoneApiCode, AcceptsCodeZeroAndNamesEveryOtherCode) {
  struct Case {
    std::string input;
    std::string expected;  // "" when the value comes back unchanged
  };
  const std::string missing = "QQ 空间响应缺少 code 字段";
  // Strings that are not a plain signed decimal, floats even when integral, booleans, null and
  // values outside signed 64-bit range all count as no code; "9223372036854775808" is one past the
  // largest int64.
  const std::vector<Case> cases = {
      {R"({"code":0,"data":{"b":1}})", ""},
      {R"({"code":"0"})", ""},
      {R"({"code":"+0"})", ""},
      {R"({"code":"-0"})", ""},
      {R"({"code":" 0"})", missing},
      {R"({"code":"0 "})", missing},
      {R"({"code":"0.0"})", missing},
      {R"({"code":0.0})", missing},
      {R"({"code":true})", missing},
      {R"({"code":null})", missing},
      {R"({"code":""})", missing},
      {R"({"code":"-"})", missing},
      {R"({"code":"+-1"})", missing},
      {R"({"code":"9223372036854775808"})", missing},
      {R"({"code":18446744073709551615})", missing},
      {R"({"message":"no code"})", missing},
      {"[1]", missing},
      {"null", missing},
      {R"({"code":-3000,"message":"请先登录"})", "QQ 空间接口返回错误 -3000：请先登录"},
      {R"({"code":1,"msg":"系统繁忙"})", "QQ 空间接口返回错误 1：系统繁忙"},
      {R"({"code":1,"message":null,"msg":"系统繁忙"})", "QQ 空间接口返回错误 1：未知错误"},
      {R"({"code":1,"message":7})", "QQ 空间接口返回错误 1：未知错误"},
      {R"({"code":1})", "QQ 空间接口返回错误 1：未知错误"},
      {R"({"code":"-12","message":"x"})", "QQ 空间接口返回错误 -12：x"},
      {R"({"code":"+7","msg":""})", "QQ 空间接口返回错误 7："},
      {R"({"code":9223372036854775807})", "QQ 空间接口返回错误 9223372036854775807：未知错误"},
      {R"({"code":"-9223372036854775808"})", "QQ 空间接口返回错误 -9223372036854775808：未知错误"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto value = nlohmann::json::parse(c.input);
    const auto checked = check_api_code(value);
    if (c.expected.empty()) {
      ASSERT_TRUE(checked) << checked.error();
      EXPECT_EQ(*checked, value);
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), c.expected);
    }
  }
}

}  // namespace
}  // namespace tessaloom
