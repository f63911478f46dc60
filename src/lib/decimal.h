#pragma once
// Reading a decimal number off the front of a text.

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace tessaloom {

// The decimal number (a "-" first for a signed type) at the front of `text`, which loses it; none,
// and `text` unchanged, when there is none or it does not fit.
template <class Number>
std::optional<Number> take_decimal(std::string_view& text) {
  Number number{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return number;
}

}  // namespace tessaloom
