// `ConflictContext`: a description of one conflict-resolution request (vocabulary only; the
// resolver hands strategies an `interfaces::ConflictStrategyContext`).
//
//   ConflictContext context{.conflict_id = "c1", .parties = {"a", "b"}};
#pragma once

#include <string>
#include <vector>

#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"

namespace korvel::swarm::conflict {

struct ConflictContext {
  std::string conflict_id{};
  std::vector<std::string> parties{};
  std::string strategy = "priority";
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(ConflictContext, (), (conflict_id, parties, strategy, metadata))
KORVEL_RECORD_EQUALITY(ConflictContext)

}  // namespace korvel::swarm::conflict
