#pragma once
// The tests' own reading of a query or an x-www-form-urlencoded body, kept apart from the
// program's so that a test does not check the program's encoding with the program's decoding.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaloom::testing {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// "+" as a space and %XX as the byte XX; anything else as it stands.
std::string percent_decoded(std::string_view text);

// A query or form body as decoded pairs, in order; a piece without "=" has an empty value.
Pairs form_pairs(std::string_view text);

}  // namespace tessaloom::testing
