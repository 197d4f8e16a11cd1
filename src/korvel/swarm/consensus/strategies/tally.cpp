#include "korvel/swarm/consensus/strategies/tally.hpp"

#include <cmath>

namespace korvel::swarm::consensus::strategies {

void Tally::add(const std::string& value, double weight) {
  if (double* held = weights_.get(value)) {
    *held += weight;
  } else {
    weights_.try_emplace(value, 0.0 + weight);
  }
}

Value Tally::to_value() const {
  Value map = Value::object();
  for (const auto& [value, weight] : weights_) map[value] = weight;
  return map;
}

namespace {

// Whether (weight a, value a) ranks before (weight b, value b); NaN weights rank last.
bool ranks_before(double wa, const std::string& va, double wb, const std::string& vb) {
  if (std::isnan(wa) != std::isnan(wb)) return std::isnan(wb);
  if (!std::isnan(wa) && wa != wb) return wa > wb;
  return va < vb;
}

}  // namespace

std::pair<std::string, bool> top(const OrderedMap<std::string, double>& tally) {
  if (tally.empty()) return {"", false};
  const std::pair<std::string, double>* first = nullptr;
  const std::pair<std::string, double>* second = nullptr;
  for (const auto& entry : tally) {
    if (!first || ranks_before(entry.second, entry.first, first->second, first->first)) {
      second = first;
      first = &entry;
    } else if (!second || ranks_before(entry.second, entry.first, second->second, second->first)) {
      second = &entry;
    }
  }
  if (second && first->second == second->second) return {"tie", false};
  return {first->first, true};
}

ConsensusOutcome plurality(const types::Proposal& proposal,
                           const std::vector<interfaces::VotePtr>& votes, std::string strategy,
                           bool by_confidence) {
  Tally tally;
  for (const auto& vote : votes)
    tally.add(vote->vote_value, by_confidence ? vote->confidence : 1.0);
  auto [decision, reached] = top(tally.weights());
  return ConsensusOutcome{.proposal_id = proposal.proposal_id,
                          .strategy = std::move(strategy),
                          .decision = std::move(decision),
                          .reached = reached,
                          .tally = tally.to_value(),
                          .total_votes = static_cast<std::int64_t>(votes.size())};
}

}  // namespace korvel::swarm::consensus::strategies
