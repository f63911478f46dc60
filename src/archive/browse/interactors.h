#pragma once
// Who liked and commented on the owner's dynamics: every such person with their counts, and the
// ranking of the most active ones.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "lib/command_result.h"
#include "lib/result.h"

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

// The ranking never answers fewer than 1 or more than 50 people.
inline constexpr std::uint32_t kMaxRankingLimit = 50;
std::uint32_t effective_ranking_limit(std::uint32_t limit);

Result<std::vector<InteractorSummary>> list_interactors(App& app);
Result<std::vector<InteractionRankingEntry>> get_interaction_ranking(App& app, std::uint32_t limit);

// JSON forms, keys in declared order.
nlohmann::ordered_json interactor_summary_json(const InteractorSummary& summary);
nlohmann::ordered_json interaction_ranking_entry_json(const InteractionRankingEntry& entry);

CommandResult list_interactors_command(App& app, const nlohmann::json& args);
CommandResult get_interaction_ranking_command(App& app, const nlohmann::json& args);

}  // namespace tessaloom
