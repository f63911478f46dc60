/*
 * Reads and rewrites the feed's three-level paging cursor. decode_levels parses the outer pairs,
 * the att value and its back_server_info value, each as form pairs. parse_feed_cursor reads offset
 * and basetime from the innermost level and loadcount from outer or att.
 * cursor_with_skipped_offset changes offset and loadcount and serializes each level back into its
 * parent.
 */
#include "archive/feed_cursor.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "lib/form_pairs.h"

namespace tessaloom {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Answers the first pair of the name; no lookup here ever reads a later duplicate.
const std::string* first_value(const Pairs& pairs, std::string_view name) {
  for (const auto& [key, value] : pairs)
    if (key == name) return &value;
  return nullptr;
}

Result<std::int64_t> cursor_integer_value(const Pairs& pairs, std::string_view name) {
  const std::string* value = first_value(pairs, name);
  if (!value) return fail("分页游标缺少 " + std::string(name));
  auto number = parse_signed_decimal(*value);
  if (!number) return fail("分页游标中的 " + std::string(name) + " 不是有效数字");
  return *number;
}

// Only the first pair of the name changes; when the name is missing this fails and adds nothing.
Status replace_pair_value(Pairs& pairs, std::string_view name, std::string value) {
  for (auto& [key, old] : pairs)
    if (key == name) {
      old = std::move(value);
      return ok_status();
    }
  return fail("分页游标缺少 " + std::string(name));
}

void set_loadcount_param(Pairs& pairs, std::string value) {
  // When the level lacks loadcount, it is appended at the end instead of failing.
  if (!replace_pair_value(pairs, "loadcount", value)) pairs.emplace_back("loadcount", std::move(value));
}

struct CursorLevels {
  Pairs outer;
  Pairs att;
  Pairs position;
};

Result<CursorLevels> decode_levels(std::string_view cursor) {
  CursorLevels levels;
  levels.outer = parse_form_pairs(cursor);
  const std::string* att = first_value(levels.outer, "att");
  if (!att) return fail("分页游标缺少 att");
  levels.att = parse_form_pairs(*att);
  const std::string* info = first_value(levels.att, "back_server_info");
  if (!info) return fail("分页游标缺少 back_server_info");
  levels.position = parse_form_pairs(*info);
  return levels;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  // On overflow the sum pins to the bound in b's direction: for example, max + 1 stays max.
  if (__builtin_add_overflow(a, b, &sum))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return sum;
}

}  // namespace

std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // from_chars takes a leading '-' but not '+', so a '+' is dropped only after the digit check.
  if (text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Result<FeedCursorPosition> parse_feed_cursor(std::string_view cursor) {
  auto levels = decode_levels(cursor);
  if (!levels) return levels.failure();
  FeedCursorPosition position;
  const std::string* loadcount = first_value(levels->outer, "loadcount");
  // The outer loadcount wins over att's; with neither, loadcount stays 0.
  if (!loadcount) loadcount = first_value(levels->att, "loadcount");
  if (loadcount) {
    auto number = parse_signed_decimal(*loadcount);
    if (!number) return fail("分页游标中的 loadcount 不是有效数字");
    position.loadcount = *number;
  }
  auto offset = cursor_integer_value(levels->position, "offset");
  if (!offset) return offset.failure();
  auto basetime = cursor_integer_value(levels->position, "basetime");
  if (!basetime) return basetime.failure();
  position.offset = *offset;
  position.basetime = *basetime;
  return position;
}

Result<std::string> cursor_with_skipped_offset(std::string_view cursor, std::int64_t advance) {
  // An advance below 1 is refused, so the offset only ever grows.
  if (advance < 1) return fail("跳过偏移量必须大于 0");
  auto position = parse_feed_cursor(cursor);
  if (!position) return position.failure();
  // The cursor is decoded again to get the levels' own pairs, in their order, for rewriting.
  auto levels = decode_levels(cursor);
  if (!levels) return levels.failure();
  const bool outer_has_loadcount = first_value(levels->outer, "loadcount") != nullptr;

  if (auto replaced =
          replace_pair_value(levels->position, "offset", std::to_string(saturating_add(position->offset, advance)));
      !replaced)
    return replaced.failure();
  // Each changed level is serialized back into its parent, innermost first, so the new offset
  // reaches the outer text.
  if (auto replaced = replace_pair_value(levels->att, "back_server_info", serialize_form_pairs(levels->position));
      !replaced)
    return replaced.failure();
  const std::string loadcount = std::to_string(saturating_add(position->loadcount, 1));
  // loadcount goes back where it was read: into outer when outer has it, otherwise into att, added
  // there if absent. For example, offset 10, loadcount 3 and advance 5 give offset 15 and
  // loadcount 4.
  if (!outer_has_loadcount) set_loadcount_param(levels->att, loadcount);
  if (auto replaced = replace_pair_value(levels->outer, "att", serialize_form_pairs(levels->att)); !replaced)
    return replaced.failure();
  if (outer_has_loadcount) (void)replace_pair_value(levels->outer, "loadcount", loadcount);
  return serialize_form_pairs(levels->outer);
}

std::vector<std::int64_t> skip_probe_offsets(std::int64_t start) {
  constexpr std::int64_t kLast = 4096;
  // For example, start 5 gives 5, 8, 16 … 2048, 4096; start 0 clamps to 1, then 2 … 4096; start
  // 5000 clamps to 4096 and gives only that.
  const std::int64_t first = std::clamp<std::int64_t>(start, 1, kLast);
  std::vector<std::int64_t> offsets{first};
  for (std::int64_t power = 1; power < kLast; power *= 2)
    if (power > first) offsets.push_back(power);
  if (first != kLast) offsets.push_back(kLast);
  return offsets;
}

}  // namespace tessaloom
