// Reading stored items: a JSON pointer (first line) looked up in a JSON item (the rest), and the
// item written out as the archive stores it.
#include "archive/ingest.h"
#include "archive/json_text.h"
#include "fuzz/fuzz_support.h"
#include "qzone/response.h"

using namespace tessaloom;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [pointer, item_text] = fuzz::first_line_and_rest(fuzz::text_of(data, size));
  auto item = parse_json_document(item_text);
  if (!item) return 0;
  (void)json_pointer_text(*item, pointer);
  (void)json_integer_or_zero(*item, pointer);
  const std::string stored = json_text(*item);
  auto again = parse_json_document(stored);
  fuzz::require(again.ok(), "a stored item text reads back");
  fuzz::require(json_text(*again) == stored, "a stored item text is written the same again");
  (void)feed_key(*item);
  return 0;
}
