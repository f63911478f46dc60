/*
 * Keeps the register of copy loads: each registration adds its entry under the register's mutex
 * and erases it when destroyed, and both the naming step and a deletion's marking run under that
 * same mutex, so a load names its copy only if no mark came first.
 */
#include "archive/copies_in_progress.h"

#include <utility>

namespace tessaloom {

CopyRegistration::CopyRegistration(CopiesInProgress& copies, std::string uin, std::int64_t id) : copies_(copies) {
  const std::lock_guard lock(copies_.mutex);
  // A list iterator stays valid while other entries are inserted or erased, so the destructor can
  // erase exactly this entry.
  entry_ = copies_.loads.insert(copies_.loads.end(), CopyInProgress{std::move(uin), id, false});
}

CopyRegistration::~CopyRegistration() {
  const std::lock_guard lock(copies_.mutex);
  copies_.loads.erase(entry_);
}

bool copy_deleted(const CopyRegistration& registration) {
  const std::lock_guard lock(registration.copies_.mutex);
  return registration.entry_->deleted;
}

std::optional<Status> name_copy_unless_deleted(const CopyRegistration& registration,
                                               const std::function<Status()>& name_copy) {
  const std::lock_guard lock(registration.copies_.mutex);
  if (registration.entry_->deleted) return std::nullopt;
  return name_copy();
}

void mark_deleted_copies(CopiesInProgress& copies, const CopyChoice& reached,
                         const std::function<void()>& remove_copies) {
  const std::lock_guard lock(copies.mutex);
  for (auto& load : copies.loads)
    if (reached(load)) load.deleted = true;
  remove_copies();
}

}  // namespace tessaloom
