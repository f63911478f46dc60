/*
 * Counts the elements of the block's /picdata/pic array that photo_candidates accepts; a missing
 * or non-array list counts 0.
 */
#include "archive/browse/picture_count.h"

#include "archive/browse/media_urls.h"
#include "archive/json_text.h"

namespace tessaloom {

std::uint64_t picture_url_count(const nlohmann::json& block) {
  const nlohmann::json* list = json_pointer_find(block, "/picdata/pic");
  if (!list || !list->is_array()) return 0;
  std::uint64_t count = 0;
  for (const auto& element : *list)
    if (photo_candidates(element)) ++count;
  return count;
}

}  // namespace tessaloom
