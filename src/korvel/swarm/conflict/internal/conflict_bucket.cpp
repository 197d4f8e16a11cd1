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
    if (auto pair = pair_of_.find(id); pair != pair_of_.end()) {
      detected_.erase(pair->second);
      pair_of_.erase(pair);
    }
    return id;
  }
  return std::nullopt;
}

void ConflictBucket::detected(std::string pair_key, const std::string& conflict_id) {
  auto [entry, added] = detected_.try_emplace(pair_key, conflict_id);
  if (!added) {
    pair_of_.erase(entry->second);
    entry->second = conflict_id;
  }
  pair_of_.insert_or_assign(conflict_id, std::move(pair_key));
}

interfaces::ConflictPtr ConflictBucket::open_detected(const std::string& pair_key) const {
  auto entry = detected_.find(pair_key);
  if (entry == detected_.end()) return nullptr;
  interfaces::ConflictPtr conflict = get(entry->second);
  return conflict && !conflict->resolution ? conflict : nullptr;
}

}  // namespace korvel::swarm::conflict::internal
