// The settings a host would give the reflection system, as one record. Nothing in the library
// reads it: the policy gate works from its `ReflectionPolicies`, and the facade never sees this.
// No field is validated.
//
//   korvel::runtime::reflection::ReflectionConfig config{.max_reflections = 3};
//   config.enabled_analyzers.size();   // 6: "reasoning", "tool", ... "chain"
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"

namespace korvel::runtime::reflection {

struct ReflectionConfig {
  bool enabled = true;
  std::string default_strategy = "single_pass";
  std::int64_t max_reflections = 10;
  std::int64_t budget_tokens = 10000;
  double budget_cost = 0.1;
  double timeout = 30.0;  // seconds
  double confidence_threshold = 0.5;
  bool selective = false;
  std::vector<std::string> focus_areas{};
  std::vector<std::string> enabled_analyzers{"reasoning", "tool",  "knowledge",
                                             "memory",    "error", "chain"};
  std::vector<std::string> enabled_strategies{"single_pass", "multi_pass", "iterative",
                                              "selective",   "rule_based", "ai_assisted"};
  host::Value metadata = host::Value::object();
};
BOOST_DESCRIBE_STRUCT(ReflectionConfig, (),
                      (enabled, default_strategy, max_reflections, budget_tokens, budget_cost,
                       timeout, confidence_threshold, selective, focus_areas, enabled_analyzers,
                       enabled_strategies, metadata))
KORVEL_RECORD_EQUALITY(ReflectionConfig)

}  // namespace korvel::runtime::reflection
