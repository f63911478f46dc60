/*
 * Decodes form-encoded text into ordered name/value pairs, keeping duplicates; the fake servers
 * use it on request bodies and queries.
 */
#include "support/form_decode.h"

namespace tessaloom::testing {

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') out.push_back(' ');
    else if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else out.push_back(text[i]);
  }
  return out;
}

Pairs form_pairs(std::string_view text) {
  Pairs pairs;
  while (!text.empty()) {
    const auto amp = text.find('&');
    const std::string_view piece = text.substr(0, amp);
    const auto eq = piece.find('=');
    pairs.emplace_back(percent_decoded(piece.substr(0, eq)),
                       eq == std::string_view::npos ? "" : percent_decoded(piece.substr(eq + 1)));
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
  }
  return pairs;
}

}  // namespace tessaloom::testing
