#pragma once
// The five totals of the overview page: dynamics, pictures with an address, comment and like
// events of the signed-in account, and the size of the database file.

#include <cstdint>

#include <nlohmann/json.hpp>

#include "archive/store.h"
#include "lib/result.h"
#include "qlogin/login_state.h"

namespace tessaloom {

struct ArchiveOverview {
  std::uint64_t dynamics = 0;
  std::uint64_t pictures = 0;
  std::uint64_t comments = 0;
  std::uint64_t likes = 0;
  std::uint64_t database_bytes = 0;
  bool operator==(const ArchiveOverview&) const = default;
};

Result<ArchiveOverview> get_archive_overview(const ArchiveStore& store, QLoginState& login);
nlohmann::ordered_json archive_overview_json(const ArchiveOverview& overview);

}  // namespace tessaloom
