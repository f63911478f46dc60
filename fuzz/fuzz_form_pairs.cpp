// Form-encoded text, and the feed cursors built from it.
#include "archive/feed_cursor.h"
#include "fuzz/fuzz_support.h"
#include "lib/form_pairs.h"

using namespace tessaloom;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  const FormPairs pairs = parse_form_pairs(text);
  // Writing the pairs and reading them again gives the same pairs.
  fuzz::require(parse_form_pairs(serialize_form_pairs(pairs)) == pairs, "form pairs survive a round trip");

  if (auto position = parse_feed_cursor(text)) {
    for (const std::int64_t advance : {std::int64_t{1}, std::int64_t{4096}, std::int64_t{-3}}) {
      auto moved = cursor_with_skipped_offset(text, advance);
      if (moved) (void)parse_feed_cursor(*moved);
    }
  }
  return 0;
}
