// Answer bodies decoded by the charset of their Content-Type: the first line is the header
// value, the rest the body.
#include "fuzz/fuzz_support.h"
#include "lib/http.h"
#include "lib/utf8.h"

using namespace tessaloom;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [content_type, body] = fuzz::first_line_and_rest(fuzz::text_of(data, size));
  const std::string text = decode_text(body, content_type);
  fuzz::require(is_valid_utf8(text), "decoded text is valid UTF-8");
  return 0;
}
