#include "korvel/swarm/consensus/strategies/tally.hpp"

#include <cmath>
#include <vector>

#include "korvel/host/exact_sum.hpp"

namespace korvel::swarm::consensus::strategies {
namespace {

// Whether (weight a, value a) ranks before (weight b, value b); NaN weights rank last.
bool ranks_before(double wa, const std::string& va, double wb, const std::string& vb) {
  if (std::isnan(wa) != std::isnan(wb)) return std::isnan(wb);
  if (!std::isnan(wa) && wa != wb) return wa > wb;
  return va < vb;
}

// Equal as the ranking sees them: NaNs are no weight, so no NaN outranks another.
bool same_weight(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// The float nearest the exact sum of `terms` divided by `count`. Dividing the rounded sum would
// round twice: three ballots of 0.7 would mean 0.6999999999999998 and miss a threshold of 0.7.
// The quotient is corrected by what the sum's rounding left out and by the division's remainder
// (both exact), so n equal ballots mean their own weight. `terms` is used as scratch.
double nearest_mean(std::vector<double>& terms, double count) {
  const double sum = host::exact_sum(terms);
  if (!std::isfinite(sum)) return sum / count;
  terms.push_back(-sum);
  const double left_out = host::exact_sum(terms);
  const double quotient = sum / count;
  const double remainder = std::fma(-quotient, count, sum);
  return 0.0 + (quotient + (remainder + left_out) / count);
}

}  // namespace

// Each looks the value up before inserting it, which takes a copy of its text.
void Tally::count(const std::string& value) {
  Ballots* found = ballots_.get(value);
  ++(found ? *found : ballots_.try_emplace(value).first.value()).counted;
}

void Tally::add(const std::string& value, double weight) {
  Ballots* found = ballots_.get(value);
  (found ? *found : ballots_.try_emplace(value).first.value()).weighed.push_back(weight);
}

Weights Tally::weights() const { return summed(false); }

Weights Tally::means() const { return summed(true); }

Weights Tally::summed(bool per_ballot) const {
  Weights out;
  std::vector<double> terms;
  for (const auto& [value, ballots] : ballots_) {
    const auto counted = static_cast<double>(ballots.counted);
    const auto count = static_cast<double>(ballots.counted + ballots.weighed.size());
    if (ballots.weighed.empty()) {
      out.try_emplace(value, per_ballot ? counted / count : counted);
      continue;
    }
    terms.assign(ballots.weighed.begin(), ballots.weighed.end());
    terms.push_back(counted);
    out.try_emplace(value, per_ballot ? nearest_mean(terms, count) : 0.0 + host::exact_sum(terms));
  }
  return out;
}

Value tally_value(const Weights& weights) {
  Value map = Value::object();
  for (const auto& [value, weight] : weights) map[value] = weight;
  return map;
}

std::pair<std::string, bool> top(const Weights& tally) {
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
  if (second && same_weight(first->second, second->second)) return {"tie", false};
  return {first->first, true};
}

ConsensusOutcome plurality(const types::Proposal& proposal,
                           const std::vector<interfaces::VotePtr>& votes, std::string strategy,
                           bool by_confidence) {
  Tally tally;
  for (const auto& vote : votes) {
    if (by_confidence) {
      tally.add(vote->vote_value, vote->confidence);
    } else {
      tally.count(vote->vote_value);
    }
  }
  Weights weights = tally.weights();
  auto [decision, reached] = top(weights);
  return ConsensusOutcome{.proposal_id = proposal.proposal_id,
                          .strategy = std::move(strategy),
                          .decision = std::move(decision),
                          .reached = reached,
                          .tally = tally_value(weights),
                          .total_votes = static_cast<std::int64_t>(votes.size())};
}

}  // namespace korvel::swarm::consensus::strategies
