/*
 * Accepts only the three category words; any other text, empty included, fails with the
 * invalid-category text.
 */
#include "archive/browse/category.h"

#include <string>

namespace tessaloom {

Status check_archive_category(std::string_view category) {
  if (category == kCategorySelf || category == kCategoryOther || category == kCategoryGuestbook) return ok_status();
  return fail(std::string(kInvalidCategoryText));
}

}  // namespace tessaloom
