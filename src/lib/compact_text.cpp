/*
 * Normalizes error text for display: it decodes lossily, folds white space and caps the length
 * counted in Unicode scalars, not bytes.
 */
#include "lib/compact_text.h"

#include "lib/utf8.h"

namespace tessaloom {
namespace {

constexpr std::size_t kMaxErrorChars = 240;

}  // namespace

std::string compact_error_text(std::string_view text) {
  const std::u32string scalars = utf8_decode_lossy(text);
  std::u32string joined;
  joined.reserve(scalars.size());
  bool pending_space = false;
  for (char32_t c : scalars) {
    if (is_white_space(c)) {
      // A space is owed only after kept text, so leading runs vanish and a trailing run is never
      // written.
      pending_space = !joined.empty();
      continue;
    }
    if (pending_space) joined.push_back(U' ');
    pending_space = false;
    joined.push_back(c);
  }
  if (joined.size() <= kMaxErrorChars) return utf8_encode(joined);
  joined.resize(kMaxErrorChars);
  joined.push_back(U'\u2026');
  return utf8_encode(joined);
}

}  // namespace tessaloom
