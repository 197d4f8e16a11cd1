// `ConsensusOutcome`, what one consensus decision produces, and `ConsensusContext`, a
// description of one decision to take (vocabulary only).
//
//   ConsensusOutcome outcome{.proposal_id = "p1", .strategy = "majority_vote",
//                            .decision = "approve", .reached = true};
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"

namespace korvel::swarm::consensus {

struct ConsensusOutcome {
  std::string proposal_id{};
  std::string strategy{};
  // The winning vote value or a status word ("tie", "pending", ...); only `reached` tells them
  // apart.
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

struct ConsensusContext {
  std::string proposal_id{};
  std::vector<std::string> participants{};
  std::string strategy = "majority_vote";
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(ConsensusContext, (), (proposal_id, participants, strategy, metadata))
KORVEL_RECORD_EQUALITY(ConsensusContext)

}  // namespace korvel::swarm::consensus
