#pragma once
// The three categories of archived dynamics, as the ingest stores them in `category`.

#include <string_view>

#include "lib/result.h"

namespace tessaloom {

inline constexpr std::string_view kCategorySelf = "self";            // the owner's own posts
inline constexpr std::string_view kCategoryOther = "other";          // others' posts in the feed
inline constexpr std::string_view kCategoryGuestbook = "guestbook";  // the owner's message board
inline constexpr std::string_view kInvalidCategoryText = "无效的归档分类";

// Success for exactly one of the three words (byte for byte: no capitals, no blanks around).
Status check_archive_category(std::string_view category);

}  // namespace tessaloom
