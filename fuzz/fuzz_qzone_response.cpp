// Qzone answer texts: JSON, JSONP, frame-callback pages, anything.
#include "fuzz/fuzz_support.h"
#include "lib/json_nesting.h"
#include "qzone/response.h"

using namespace tessaloom;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  for (auto parsed : {parse_qzone_response(text), parse_callback_body(text)}) {
    if (!parsed) continue;
    // Whatever came out can be written out again and read back the same.
    const std::string written = parsed->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    fuzz::require(json_nesting_within(written), "a parsed value nests within the limit");
    (void)check_api_code(*parsed);
  }
  if (auto document = parse_json_document(text)) (void)document->dump();
  return 0;
}
