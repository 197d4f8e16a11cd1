#include "korvel/swarm/conflict/internal/conflict_bucket.hpp"

#include <utility>

namespace korvel::swarm::conflict::internal {

interfaces::ConflictPtr ConflictBucket::get(const std::string& conflict_id) const {
  const auto* found = conflicts_.get(conflict_id);
  return found ? *found : nullptr;
}

void ConflictBucket::store(interfaces::ConflictPtr conflict) {
  std::string id = conflict->conflict_id;
  auto [place, added] = places_.try_emplace(id, next_place_);
  if (added) ++next_place_;
  const bool settled = conflict->resolution.has_value();
  conflicts_.insert_or_assign(id, std::move(conflict));
  if (settled) settled_.try_emplace(place->second, std::move(id));
}

void ConflictBucket::settled(const std::string& conflict_id) {
  const auto* found = conflicts_.get(conflict_id);
  if (!found || !(*found)->resolution) return;
  settled_.try_emplace(places_.at(conflict_id), conflict_id);
}

std::optional<std::string> ConflictBucket::evict_oldest_settled() {
  while (!settled_.empty()) {
    std::string id = std::move(settled_.begin()->second);
    settled_.erase(settled_.begin());
    const auto* found = conflicts_.get(id);
    if (!found || !(*found)->resolution) continue;
    conflicts_.erase(id);
    places_.erase(id);
    return id;
  }
  return std::nullopt;
}

}  // namespace korvel::swarm::conflict::internal
