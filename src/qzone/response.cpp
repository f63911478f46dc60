#include "qzone/response.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <vector>

#include "lib/json_nesting.h"
#include "lib/utf8.h"

namespace tessaloom {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kFrameCallback = "frameElement.callback(";
constexpr std::size_t kExcerptChars = 180;
// Of all "}" at or after an opening brace, only this many of the farthest close a candidate.
constexpr std::size_t kFarthestClosers = 80;
constexpr std::size_t kNone = std::string_view::npos;

// Why a text that the JSON library would read is still no JSON document; none when it is one.
std::optional<std::string> document_refusal(std::string_view text) {
  // The library steps over a leading byte-order mark, and it ends the document at a NUL byte,
  // so `{"code":0}` followed by a NUL and anything at all would pass as one document.
  if (text.starts_with(kByteOrderMark)) return "JSON 文本以字节顺序标记（U+FEFF）开头";
  if (text.find('\0') != std::string_view::npos) return "JSON 文本含有空字符（U+0000）";
  if (!json_nesting_within(text)) return "JSON 嵌套超过 " + std::to_string(kMaxJsonNesting) + " 层";
  return std::nullopt;
}

std::optional<nlohmann::json> parse_document(std::string_view text) {
  if (document_refusal(text)) return std::nullopt;
  nlohmann::json value = nlohmann::json::parse(text.data(), text.data() + text.size(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string clean_response_text(std::string_view text) {
  std::string cleaned = trim_white_space(text);
  std::string_view rest = cleaned;
  while (rest.starts_with(kByteOrderMark)) rest.remove_prefix(kByteOrderMark.size());
  return trim_white_space(rest);
}

// ---- brace scan -----------------------------------------------------------------------------
//
// Read literally, the last resort tries, for every "{" at P, the slices from P to each of the 80
// farthest "}" at or after P, and parses each: up to 80 full parses per "{", which turns a large
// HTML page with many braces into quadratic work. This scan gives the same results with linear
// work:
//
// 1. At most one slice per P can parse. A slice starts with "{" and ends with "}", so a slice
//    that parses is exactly one JSON object with nothing after it. A JSON object that starts at
//    P ends at one place only, the "}" that closes it; any longer slice has non-white-space
//    after that value and any shorter one cuts the object. So the one candidate is the end E(P)
//    of the object starting at P, if there is such an object, and it is tried exactly when E(P)
//    is among the 80 farthest "}" at or after P. Those are the 80 last "}" of the text (all of
//    them if there are fewer), so the test is E(P) >= the 80th "}" from the end.
//
// 2. E(P) is found by `object_end`, a recogniser of the JSON grammar that is looser than the
//    JSON library only inside strings and number tokens (where it never looks for a structural
//    character), so every object the library accepts is recognised with the same end. Whatever
//    it recognises is then parsed by the library, which has the last word (it refuses, for
//    instance, a number beyond the floating-point range); a refusal leaves nothing at P, since
//    no other slice from P could parse.
//
// 3. Openings are taken from the last to the first, so a nested object value at P' > P is
//    already settled when P reaches it: the recogniser jumps over it (or fails at once when no
//    object starts at P'), as an object value parses the same wherever it stands. A character
//    is then read at its own level by at most two openings (a second one only when it lies in a
//    string of the first, and the two then disagree on string state until one of them fails),
//    so the recogniser's work is linear. Two recognised objects never end at the same "}", so
//    at most 80 slices reach the library.
//
// Best and fallback follow the order of the literal scan: openings from the last to the first,
// at most one parsed object per opening.

class BraceScan {
 public:
  explicit BraceScan(std::string_view text) : text_(text) {
    for (std::size_t i = 0; i < text_.size(); ++i) {
      if (text_[i] == '{') opens_.push_back(i);
      else if (text_[i] == '}') closes_.push_back(i);
    }
    ends_.assign(opens_.size(), kNone);
  }

  std::optional<nlohmann::json> run() {
    const std::size_t nearest_allowed =
        closes_.size() > kFarthestClosers ? closes_[closes_.size() - kFarthestClosers] : 0;
    std::optional<nlohmann::json> best;
    std::size_t best_length = 0;
    std::optional<nlohmann::json> fallback;
    for (std::size_t k = opens_.size(); k-- > 0;) {
      const std::size_t start = opens_[k];
      const std::size_t end = object_end(start);
      ends_[k] = end;
      if (end == kNone || end < nearest_allowed) continue;
      auto value = parse_document(text_.substr(start, end - start + 1));
      if (!value) continue;
      const std::size_t length = end - start + 1;
      if (value->contains("code") && (!best || length > best_length)) {
        best = std::move(value);
        best_length = length;
      } else if (!fallback) {
        fallback = std::move(value);
      }
    }
    if (best) return best;
    return fallback;
  }

 private:
  // The settled end of the object at an opening brace that was already scanned.
  std::size_t settled_end(std::size_t position) const {
    const auto it = std::lower_bound(opens_.begin(), opens_.end(), position);
    return ends_[static_cast<std::size_t>(it - opens_.begin())];
  }

  // Past the string whose quote is at `i`; kNone when it does not end.
  std::size_t skip_string(std::size_t i) const {
    for (++i; i < text_.size(); ++i) {
      if (text_[i] == '\\') ++i;
      else if (text_[i] == '"') return i + 1;
    }
    return kNone;
  }

  static bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  static bool is_number_char(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
  }

  // The position of the "}" that closes the object starting at `start`, or kNone. Objects nested
  // as values are looked up, arrays are followed with a counter, so nothing recurses.
  std::size_t object_end(std::size_t start) const {
    enum class Want { KeyOrClose, Key, Colon, ValueOrClose, Value, CommaOrClose };
    Want want = Want::KeyOrClose;
    std::size_t arrays = 0;  // open arrays inside this object, at its own level
    std::size_t i = start + 1;
    const std::size_t n = text_.size();
    while (true) {
      while (i < n && is_json_space(text_[i])) ++i;
      if (i >= n) return kNone;
      const char c = text_[i];
      switch (want) {
        case Want::KeyOrClose:
          if (c == '}') return i;
          [[fallthrough]];
        case Want::Key:
          if (c != '"') return kNone;
          i = skip_string(i);
          if (i == kNone) return kNone;
          want = Want::Colon;
          break;
        case Want::Colon:
          if (c != ':') return kNone;
          ++i;
          want = Want::Value;
          break;
        case Want::ValueOrClose:
          if (c == ']') {
            --arrays;
            ++i;
            want = Want::CommaOrClose;
            break;
          }
          [[fallthrough]];
        case Want::Value:
          if (c == '{') {
            const std::size_t end = settled_end(i);
            if (end == kNone) return kNone;
            i = end + 1;
            want = Want::CommaOrClose;
          } else if (c == '[') {
            ++arrays;
            ++i;
            want = Want::ValueOrClose;
          } else if (c == '"') {
            i = skip_string(i);
            if (i == kNone) return kNone;
            want = Want::CommaOrClose;
          } else if (c == '-' || (c >= '0' && c <= '9')) {
            while (i < n && is_number_char(text_[i])) ++i;
            want = Want::CommaOrClose;
          } else {
            bool matched = false;
            for (std::string_view literal : {"true", "false", "null"}) {
              if (text_.substr(i, literal.size()) == literal) {
                i += literal.size();
                matched = true;
                break;
              }
            }
            if (!matched) return kNone;
            want = Want::CommaOrClose;
          }
          break;
        case Want::CommaOrClose:
          if (c == ',') {
            ++i;
            want = arrays > 0 ? Want::Value : Want::Key;
          } else if (c == ']' && arrays > 0) {
            --arrays;
            ++i;
          } else if (c == '}' && arrays == 0) {
            return i;
          } else {
            return kNone;
          }
          break;
      }
    }
  }

  std::string_view text_;
  std::vector<std::size_t> opens_;
  std::vector<std::size_t> closes_;
  std::vector<std::size_t> ends_;  // per opening, once scanned: the end of its object or kNone
};

std::string excerpt(std::string_view text) {
  std::u32string scalars = utf8_decode_lossy(text);
  if (scalars.size() > kExcerptChars) scalars.resize(kExcerptChars);
  return utf8_encode(scalars);
}

// The decimal integer a whole string holds: an optional sign, then digits only.
std::optional<std::int64_t> integer_from_text(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // from_chars reads "-" but not "+".
  const std::string_view number = text.front() == '+' ? text.substr(1) : text;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

}  // namespace

Result<nlohmann::json> parse_json_document(std::string_view text) {
  if (auto refusal = document_refusal(text)) return fail(std::move(*refusal));
  if (auto value = parse_document(text)) return std::move(*value);
  try {
    [[maybe_unused]] const auto unreachable = nlohmann::json::parse(text.data(), text.data() + text.size());
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return fail("JSON 解析失败");
}

std::optional<std::int64_t> json_int64(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::int64_t> integer_code(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto code = value.find("code");
  if (code == value.end()) return std::nullopt;
  return json_int64(*code);
}

std::string qzone_error_message(const nlohmann::json& value) {
  if (!value.is_object()) return "未知错误";
  auto picked = value.find("message");
  if (picked == value.end()) picked = value.find("msg");
  if (picked != value.end() && picked->is_string()) return picked->get<std::string>();
  return "未知错误";
}

Result<nlohmann::json> parse_qzone_response(std::string_view raw) {
  const std::string text = clean_response_text(raw);
  if (text.empty()) return nlohmann::json{{"code", 0u}};

  if (auto whole = parse_document(text)) return std::move(*whole);

  if (const std::size_t marker = text.rfind(kFrameCallback); marker != std::string::npos) {
    const std::size_t open = text.find('{', marker + kFrameCallback.size());
    const std::size_t close = text.rfind('}');
    if (open != std::string::npos && close != std::string::npos && close > open) {
      if (auto called = parse_document(std::string_view(text).substr(open, close - open + 1)))
        return std::move(*called);
    }
  }

  if (auto found = BraceScan(text).run()) return std::move(*found);

  return fail("解析 QQ 空间响应失败：响应片段：" + excerpt(text));
}

Result<nlohmann::json> parse_callback_body(std::string_view text) {
  if (trim_white_space(text).empty()) return nlohmann::json{{"code", 0}};
  return parse_qzone_response(text);
}

Result<nlohmann::json> check_api_code(nlohmann::json value) {
  std::optional<std::int64_t> code = integer_code(value);
  if (!code && value.is_object()) {
    const auto member = value.find("code");
    if (member != value.end() && member->is_string()) code = integer_from_text(member->get_ref<const std::string&>());
  }
  if (!code) return fail("QQ 空间响应缺少 code 字段");
  if (*code == 0) return value;
  return fail("QQ 空间接口返回错误 " + std::to_string(*code) + "：" + qzone_error_message(value));
}

}  // namespace tessaloom
