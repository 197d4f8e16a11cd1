// `InMemoryPolicyManager`: the swarm's policy rules in process memory, per namespace.
//
// `evaluate` tries the enabled rules of exactly the asked type by ascending priority (ties in
// the order their ids were first added); the first whose condition holds decides: false when its
// action is exactly "deny", true otherwise; no such rule gives true. A rule's number or truth
// literal tested against a field its type's context always holds as text (`text_fields`: the
// conflict or proposal id) equals a text there that prints a value it equals (42 and 42.0 both
// name "42"). Rules are the callers' own objects: a
// later change to a filed rule counts at the next evaluation (a changed condition or type is
// compiled then). `add_rule` refuses, with PolicyError, a malformed condition and an action that
// reads as deny only after trimming or case-folding (" Deny "), which would otherwise allow.
//
//   InMemoryPolicyManager policy;
//   co_await policy.add_rule(std::make_shared<types::PolicyRule>(types::PolicyRule{
//       .rule_id = "no-x", .rule_type = "collaborate", .condition = "organization_id == x",
//       .action = "deny"}));
//   co_await policy.evaluate("collaborate", Value{{"organization_id", "x"}});   // false
#pragma once

#include <string>
#include <vector>

#include "korvel/host/ordered_map.hpp"
#include "korvel/organization/policy/conditions.hpp"
#include "korvel/swarm/interfaces/policy.hpp"

namespace korvel::swarm::policy {

using organization::policy::PolicyError;

class InMemoryPolicyManager : public interfaces::PolicyManager {
 public:
  // The names of the namespaces holding at least one rule, in opening order.
  std::vector<std::string> namespaces() const;

  // The decision itself, without a coroutine frame. PolicyError when a rule reached has been
  // changed into a malformed condition.
  bool decide(const std::string& rule_type, const Value& context,
              const interfaces::Tenant& tenant = std::nullopt);

  bool reads_ids_as_text() const noexcept override { return true; }

 protected:
  async::Task<std::vector<interfaces::PolicyRulePtr>> do_get_policies(
      interfaces::Tenant tenant) override;
  async::Task<bool> do_evaluate(std::string rule_type, Value context,
                                interfaces::Tenant tenant) override;
  async::Task<void> do_add_rule(interfaces::PolicyRulePtr rule, interfaces::Tenant tenant) override;
  async::Task<void> do_remove_rule(std::string rule_id, interfaces::Tenant tenant) override;

 private:
  struct Filed {
    interfaces::PolicyRulePtr rule;
    // The condition text and the rule type `predicate` was compiled from.
    std::string compiled_text;
    std::string compiled_type;
    organization::policy::Predicate predicate;
  };
  using Rules = OrderedMap<std::string, Filed>;

  OrderedMap<std::string, Rules> rules_;
};

}  // namespace korvel::swarm::policy
