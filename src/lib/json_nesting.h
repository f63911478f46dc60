#pragma once
// A bound on the nesting of JSON that comes from outside. Parsing does not recurse, but writing
// a value out, copying it and comparing it do, one stack frame per level: a small answer of
// deeply nested arrays would overflow the stack. Texts nested deeper are no usable document.

#include <cstddef>
#include <string_view>

namespace tessaloom {

// Far beyond any real Qzone answer (a feed item nests about a dozen levels).
inline constexpr std::size_t kMaxJsonNesting = 512;

// True when no array or object in the text lies more than `limit` levels deep ("[]" is one
// level; brackets inside strings do not count). Exact for any valid JSON text; for other texts
// the answer does not matter, since they do not parse.
bool json_nesting_within(std::string_view text, std::size_t limit = kMaxJsonNesting);

}  // namespace tessaloom
