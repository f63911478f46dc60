/*
 * Reads and writes form-encoded name and value pairs. Parsing splits on "&" and then on the first
 * "=", and decode_component decodes each side. Serializing form_encode()s each side, so parsing
 * serialized pairs of valid UTF-8 gives them back.
 */
#include "lib/form_pairs.h"

#include <algorithm>

#include "lib/url.h"
#include "lib/utf8.h"

namespace tessaloom {
namespace {

std::string decode_component(std::string_view text) {
  // Plus becomes a space before percent decoding, so "%2B" stays a literal plus: "a+b%2B" gives "a
  // b+".
  std::string plus_as_space(text);
  std::replace(plus_as_space.begin(), plus_as_space.end(), '+', ' ');
  return utf8_lossy(percent_decode(plus_as_space));
}

}  // namespace

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '*' ||
                       b == '-' || b == '.' || b == '_';
    if (plain) {
      out.push_back(c);
    } else if (b == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // Each byte becomes two upper-case hex digits, high nibble first: 0xE4 gives "%E4".
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    }
  }
  return out;
}

FormPairs parse_form_pairs(std::string_view text) {
  FormPairs pairs;
  std::size_t start = 0;
  // The `<=` lets the loop visit the piece after a final "&": for "a&" it reaches start 2 with
  // size 2, finds an empty piece and skips it.
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(start, end - start);
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      if (eq == std::string_view::npos) pairs.emplace_back(decode_component(piece), std::string());
      else pairs.emplace_back(decode_component(piece.substr(0, eq)), decode_component(piece.substr(eq + 1)));
    }
    start = end + 1;
  }
  return pairs;
}

std::string serialize_form_pairs(const FormPairs& pairs) {
  std::string out;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out.push_back('&');
    out += form_encode(pairs[i].first);
    out.push_back('=');
    out += form_encode(pairs[i].second);
  }
  return out;
}

}  // namespace tessaloom
