// The policy gate of reflection: whether one more reflection may run for an execution, and the
// count of those that ran.
//
// The gate reads the policy record it holds at every call, so changes a host makes to that
// shared record (a new `max_reflections`, a rule appended or switched off) apply at once.
// Counts are kept per execution id exactly as given and survive `update_policies`.
//
//   namespace rt = korvel::runtime::reflection::types;
//   auto policies = std::make_shared<rt::ReflectionPolicies>(rt::ReflectionPolicies{
//       .max_reflections = 3,
//       .trigger_rules = {{.event = "tool_failed", .reflection_type = rt::ReflectionType::TOOL}}});
//   InMemoryReflectionPolicyManager gate(policies);
//   gate.should_reflect("run-7", rt::ReflectionType::TOOL);   // true
//   gate.should_reflect("run-7", rt::ReflectionType::SELF);   // false: no rule names it
//   gate.record_reflection("run-7");
//   gate.get_reflection_count("run-7");                       // 1
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "korvel/runtime/execution_counts.hpp"
#include "korvel/runtime/reflection/types/models.hpp"

namespace korvel::runtime::reflection::policies {

class InMemoryReflectionPolicyManager {
 public:
  // Holds `default_policies` itself, or a new record with every default when it is null.
  explicit InMemoryReflectionPolicyManager(
      std::shared_ptr<types::ReflectionPolicies> default_policies = nullptr);

  // The record in force, the very object given.
  const std::shared_ptr<types::ReflectionPolicies>& get_policies() const noexcept {
    return policies_;
  }

  // Puts `policies` in force; the counts stay. TypeError "policies must not be null".
  void update_policies(std::shared_ptr<types::ReflectionPolicies> policies);

  // False once `execution_id` has `max_reflections` recorded reflections (whatever the rules);
  // otherwise true when there are no trigger rules, or when an enabled rule names
  // `reflection_type`. Changes nothing.
  bool should_reflect(const std::string& execution_id, types::ReflectionType reflection_type) const;

  // Counts one more reflection for `execution_id`, without consulting the policies.
  void record_reflection(const std::string& execution_id);

  // The reflections recorded for `execution_id`; 0 when none.
  std::int64_t get_reflection_count(const std::string& execution_id) const;

  // Forgets the count of `execution_id`, or every count when it is absent.
  void reset(const std::optional<std::string>& execution_id = std::nullopt);

 private:
  std::shared_ptr<types::ReflectionPolicies> policies_;
  execution::ExecutionCounts counts_;
};

}  // namespace korvel::runtime::reflection::policies
