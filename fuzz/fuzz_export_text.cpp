// The texts of the exported document: a dynamic's, comment's or reply's text as HTML, and any
// archived value escaped for content and attributes.
#include <array>

#include "archive/browse/export_document.h"
#include "fuzz/fuzz_support.h"
#include "lib/utf8.h"

using namespace tessaloom;

namespace {

// The markup the text's rendering writes itself; whatever else it writes comes from the text.
constexpr std::array<std::string_view, 4> kOwnMarkup = {"<span class=\"muted\">", "<span class=\"mention\" title=\"QQ ",
                                                        "\">@", "</span>"};

// The output without the rendering's own markup holds no character that could open a tag or
// end an attribute.
bool holds_only_escaped_text(std::string_view html) {
  std::string rest(html);
  for (std::string_view markup : kOwnMarkup)
    for (std::size_t at = rest.find(markup); at != std::string::npos; at = rest.find(markup, at))
      rest.erase(at, markup.size());
  return rest.find_first_of("<>\"'") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(fuzz::text_of(data, size));
  const bool valid = is_valid_utf8(text);

  const std::string html = export_text_html(text);
  fuzz::require(!html.empty(), "a text renders as something, at least the placeholder");
  fuzz::require(holds_only_escaped_text(html), "the text's own < > \" ' are escaped");
  fuzz::require(!valid || is_valid_utf8(html), "a UTF-8 text renders as UTF-8");

  const std::string escaped = escape_html(text);
  fuzz::require(escaped.find_first_of("<>\"'") == std::string::npos, "escaping leaves no < > \" '");
  fuzz::require(!valid || is_valid_utf8(escaped), "escaping keeps UTF-8");
  fuzz::require(escaped.size() >= text.size(), "escaping drops nothing");
  return 0;
}
