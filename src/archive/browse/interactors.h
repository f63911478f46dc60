#pragma once
// Who liked and commented on the owner's dynamics: every such person with their counts, and the
// ranking of the most active ones.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/store.h"
#include "lib/result.h"
#include "qlogin/login_state.h"

namespace tessaloom {

struct InteractorSummary {
  std::string uin;
  std::string nickname;
  std::uint64_t likes = 0;
  std::uint64_t comments = 0;
  std::uint64_t total = 0;
  std::int64_t last_at = 0;
  bool operator==(const InteractorSummary&) const = default;
};

struct InteractionRankingEntry {
  std::string uin;
  std::string nickname;
  std::uint64_t interactions = 0;
  std::uint64_t likes = 0;
  std::uint64_t comments = 0;
  bool operator==(const InteractionRankingEntry&) const = default;
};

// The statements: ?1 is the owner, ?2 the ranking's limit.
extern const char* const kInteractorsStatement;
extern const char* const kRankingStatement;

// The ranking never answers fewer than 1 or more than 50 people.
inline constexpr std::uint32_t kMaxRankingLimit = 50;
std::uint32_t effective_ranking_limit(std::uint32_t limit);

Result<std::vector<InteractorSummary>> list_interactors(const ArchiveStore& store, QLoginState& login);
Result<std::vector<InteractionRankingEntry>> get_interaction_ranking(const ArchiveStore& store, QLoginState& login,
                                                                     std::uint32_t limit);

// JSON forms, keys in declared order.
nlohmann::ordered_json interactor_summary_json(const InteractorSummary& summary);
nlohmann::ordered_json interaction_ranking_entry_json(const InteractionRankingEntry& entry);

}  // namespace tessaloom
