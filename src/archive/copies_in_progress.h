#pragma once
// The picture and video copies being made. A copy's download takes up to minutes and holds no
// writer's claim, so a deletion may remove its dynamic meanwhile. A load is registered here from
// before it reads its dynamic's row until it ends, and gives its finished file the copy's name
// under the register's lock unless a deletion has marked it by then. A deletion, after its
// commit, marks the registered loads of the dynamics it deleted and removes their copies under
// the same lock. Whichever comes first, no copy of a deleted dynamic is left behind.

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>

#include "lib/result.h"

namespace tessaloom {

// One load under way: the account and the dynamic's row id it copies for.
struct CopyInProgress {
  std::string uin;
  std::int64_t id = 0;
  bool deleted = false;  // a deletion has removed the dynamic since the load began
};

struct CopiesInProgress {
  std::mutex mutex;
  std::list<CopyInProgress> loads;
};

// A load's entry in the register, taken out when it goes.
class CopyRegistration {
 public:
  CopyRegistration(CopiesInProgress& copies, std::string uin, std::int64_t id);
  ~CopyRegistration();
  CopyRegistration(const CopyRegistration&) = delete;
  CopyRegistration& operator=(const CopyRegistration&) = delete;

 private:
  friend bool copy_deleted(const CopyRegistration& registration);
  friend std::optional<Status> name_copy_unless_deleted(const CopyRegistration& registration,
                                                        const std::function<Status()>& name_copy);
  CopiesInProgress& copies_;
  std::list<CopyInProgress>::iterator entry_;
};

// Whether a deletion has marked the load.
bool copy_deleted(const CopyRegistration& registration);

// Runs `name_copy`, the step that gives the finished file the copy's name, under the register's
// lock and answers what it answered; none, without running it, when a deletion has marked the
// load.
std::optional<Status> name_copy_unless_deleted(const CopyRegistration& registration,
                                               const std::function<Status()>& name_copy);

// Which registered loads a deletion reaches.
using CopyChoice = std::function<bool(const CopyInProgress& load)>;

// A deletion's last step, after its commit: marks the registered loads it reaches and runs
// `remove_copies` under the register's lock.
void mark_deleted_copies(CopiesInProgress& copies, const CopyChoice& reached,
                         const std::function<void()>& remove_copies);

}  // namespace tessaloom
