// `PriorityRule`: the "priority" rule kind. Its `evaluate` answers the rule's `enabled` flag.
//
//   PriorityRule kind;
//   kind.evaluate(types::PolicyRule{.enabled = false}, Value::object());   // false
#pragma once

#include <string>

#include "korvel/host/value.hpp"
#include "korvel/organization/types/models.hpp"

namespace korvel::organization::policy::rules {

class PriorityRule {
 public:
  std::string name() const { return "priority"; }
  bool evaluate(const types::PolicyRule& rule, const Value& /*context*/) const {
    return rule.enabled;
  }
};

}  // namespace korvel::organization::policy::rules
