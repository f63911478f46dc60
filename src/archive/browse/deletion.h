#pragma once
// Deleting archived data at three reaches: chosen dynamics of the signed-in account with their
// events, the account's whole archive, and everything the application keeps.

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/archive_state.h"
#include "archive/store.h"
#include "lib/result.h"
#include "qlogin/login_state.h"
#include "shell/shell.h"

namespace tessaloom {

inline constexpr std::size_t kMaxDeletedFeedsPerCall = 500;

// The statements deleting the chosen dynamics: ?1 the owner, ?2 the JSON array of their ids.
extern const char* const kDeleteDynamicEventsStatement;
extern const char* const kDeleteDynamicsStatement;

// The number of dynamics deleted. The first two remove the local picture and video copies of the
// deleted dynamics after the commit as well, and mark the loads making copies of them in
// `archive.copies`, which then keep none.
// Each holds the writers' claim of `archive` for its whole work.
Result<std::uint64_t> delete_archived_feeds(ArchiveState& archive, QLoginState& login, const ArchiveStore& store,
                                            const shell::Shell& shell, const std::vector<std::int64_t>& ids);
Result<std::uint64_t> clear_archived_feeds(ArchiveState& archive, QLoginState& login, const ArchiveStore& store,
                                           const shell::Shell& shell);
// Also signs out, deletes the database file, the picture and video copies (marking every load
// under way, like the other two) and the web view's data, and sets the progress record back to
// idle.
Status delete_all_app_data(ArchiveState& archive, QLoginState& login, const ArchiveStore& store, shell::Shell& shell);

}  // namespace tessaloom
