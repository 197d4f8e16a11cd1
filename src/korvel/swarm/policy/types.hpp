// `PolicyEvaluation`: one rule's verdict as a record (vocabulary only; `evaluate` answers a
// boolean).
//
//   PolicyEvaluation verdict{.rule_id = "r1", .passed = false, .reason = "denied"};
#pragma once

#include <string>

#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"

namespace korvel::swarm::policy {

struct PolicyEvaluation {
  std::string rule_id{};
  bool passed = true;
  std::string reason{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(PolicyEvaluation, (), (rule_id, passed, reason, metadata))
KORVEL_RECORD_EQUALITY(PolicyEvaluation)

}  // namespace korvel::swarm::policy
