// Counting ballots per vote value, and `top`: the ranking the plurality strategies share.
//
// `top` ranks by descending weight, then ascending value text (NaN weights last); two equal top
// weights give ("tie", false), an empty tally ("", false), otherwise (the first value, true).
//
//   Tally tally;
//   tally.add("yes", 1.0);
//   auto [decision, reached] = top(tally.weights());   // "yes", true
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "korvel/host/ordered_map.hpp"
#include "korvel/host/value.hpp"
#include "korvel/swarm/interfaces/consensus.hpp"

namespace korvel::swarm::consensus::strategies {

// Vote value to weight, in order of each value's first ballot.
class Tally {
 public:
  void add(const std::string& value, double weight);
  const OrderedMap<std::string, double>& weights() const { return weights_; }
  // The tally as an outcome carries it.
  Value to_value() const;

 private:
  OrderedMap<std::string, double> weights_;
};

std::pair<std::string, bool> top(const OrderedMap<std::string, double>& tally);

// The plurality outcome named `strategy`: each ballot weighs 1.0, or its confidence when
// `by_confidence`, and the tally is ranked by `top`.
ConsensusOutcome plurality(const types::Proposal& proposal,
                           const std::vector<interfaces::VotePtr>& votes, std::string strategy,
                           bool by_confidence = false);

}  // namespace korvel::swarm::consensus::strategies
