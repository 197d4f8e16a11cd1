// `PolicyEvaluation`: one rule's verdict as a record (vocabulary only; `evaluate` answers a
// boolean). The organization's record of that name, with the same fields.
//
//   PolicyEvaluation verdict{.rule_id = "r1", .passed = false, .reason = "denied"};
#pragma once

#include "korvel/organization/policy/types.hpp"

namespace korvel::swarm::policy {

using organization::policy::PolicyEvaluation;

}  // namespace korvel::swarm::policy
