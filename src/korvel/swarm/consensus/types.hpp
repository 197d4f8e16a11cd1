// `ConsensusOutcome`: what one consensus decision produces.
//
//   ConsensusOutcome outcome{.proposal_id = "p1", .strategy = "majority_vote",
//                            .decision = "approve", .reached = true};
#pragma once

#include <cstdint>
#include <string>

#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"

namespace korvel::swarm::consensus {

struct ConsensusOutcome {
  std::string proposal_id{};
  std::string strategy{};
  std::string decision{};
  bool reached = false;
  // Vote value (or other key) to its count or weight.
  Value tally = Value::object();
  std::int64_t total_votes = 0;
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(ConsensusOutcome, (),
                      (proposal_id, strategy, decision, reached, tally, total_votes, metadata))
KORVEL_RECORD_EQUALITY(ConsensusOutcome)

}  // namespace korvel::swarm::consensus
