// `PolicyEvaluation`: the record of one rule's verdict, offered to hosts.
//
//   PolicyEvaluation verdict{.rule_id = "r1", .passed = false, .reason = "after hours"};
#pragma once

#include <string>

#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"

namespace korvel::organization::policy {

struct PolicyEvaluation {
  std::string rule_id{};
  bool passed = true;
  std::string reason{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(PolicyEvaluation, (), (rule_id, passed, reason, metadata))
KORVEL_RECORD_EQUALITY(PolicyEvaluation)

}  // namespace korvel::organization::policy
