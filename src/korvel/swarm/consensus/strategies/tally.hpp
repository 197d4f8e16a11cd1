// Counting ballots per vote value, and `top`: the ranking the plurality strategies share.
//
// A value's weight is the float nearest the exact sum of its ballots' weights, so the order in
// which ballots were cast never changes a weight, a mean or a decision. `top` ranks by
// descending weight, then ascending value text (NaN weights last); two equal top weights (two
// NaNs among them) give ("tie", false), an empty tally ("", false), otherwise (the first value,
// true).
//
//   Tally tally;
//   tally.count("yes");
//   auto [decision, reached] = top(tally.weights());   // "yes", true
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "korvel/host/ordered_map.hpp"
#include "korvel/host/value.hpp"
#include "korvel/swarm/interfaces/consensus.hpp"

namespace korvel::swarm::consensus::strategies {

using Weights = OrderedMap<std::string, double>;

// The ballots' weights per vote value, in order of each value's first ballot.
class Tally {
 public:
  // One ballot of weight 1.0 for `value`.
  void count(const std::string& value);
  // One ballot of weight `weight` for `value`.
  void add(const std::string& value, double weight);
  // Each value's summed weight (0.0 plus the exact sum, so no weight reads -0.0).
  Weights weights() const;
  // Each value's summed weight divided by its number of ballots.
  Weights means() const;

 private:
  // A value's ballots: those counted (their sum, an integer, is exact as it goes) and the
  // weighed ones, kept for the exact sum.
  struct Ballots {
    std::size_t counted = 0;
    std::vector<double> weighed;
  };

  Weights summed(bool per_ballot) const;

  OrderedMap<std::string, Ballots> ballots_;
};

// The weights as an outcome's tally carries them.
Value tally_value(const Weights& weights);

std::pair<std::string, bool> top(const Weights& tally);

// The plurality outcome named `strategy`: each ballot weighs 1.0, or its confidence when
// `by_confidence`, and the tally is ranked by `top`.
ConsensusOutcome plurality(const types::Proposal& proposal,
                           const std::vector<interfaces::VotePtr>& votes, std::string strategy,
                           bool by_confidence = false);

}  // namespace korvel::swarm::consensus::strategies
