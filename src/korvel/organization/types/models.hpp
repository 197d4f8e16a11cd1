// The organization's records: agents, routing and delegation requests and results, context,
// policy rules, responsibilities, teams, the facade's request and result, and its settings.
//
// Records are plain described structs built with designated initialisers; maps are `Value`
// objects and are values (a copied request does not share its `task_input` with the original).
// Records that stores hand back to be changed in place travel as `std::shared_ptr`: descriptors,
// teams, responsibilities, conflicts, rules and rule sets, contexts, and the stored delegation
// result. `AgentDescriptor.secrets` never shows in the descriptor's text form.
//
//   auto agent = std::make_shared<AgentDescriptor>(
//       AgentDescriptor{.agent_id = "writer", .capabilities = {"draft"}});
//   DelegationRequest request{.delegation_id = "d1", .target_agent_id = "writer",
//                             .task_input = Value{{"input", "Write a haiku"}}};
//   set_descriptor_fields(*agent, Value{{"current_load", 2}, {"unknown", 1}});  // skips "unknown"
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"
#include "korvel/organization/types/enums.hpp"

namespace korvel::organization::types {

// One agent of an organization, as the agent registry keeps it.
struct AgentDescriptor {
  std::string agent_id{};
  std::string name{};
  std::string version{};
  std::string description{};
  // "chat" or "react" picks that agent loop for delegations; any other type runs "chat" unless
  // `config` names a "loop".
  std::string agent_type{};
  std::string domain{};
  std::vector<std::string> tags{};
  std::vector<std::string> capabilities{};
  std::vector<std::string> input_types{};
  std::vector<std::string> output_types{};
  AgentStatus status = AgentStatus::ACTIVE;
  double health_score = 1.0;
  std::int64_t priority = 10;
  double cost_per_request = 0.0;
  // Running averages kept by the delegation engine (newest run weighted 0.2).
  double avg_latency_ms = 0.0;
  double success_rate = 1.0;
  std::int64_t usage_count = 0;
  bool available = true;
  std::int64_t max_concurrent = 10;
  // Runs in flight, kept by the delegation engine; never below 0.
  std::int64_t current_load = 0;
  // "routable" holding false hides the agent from listings and routing.
  Value metadata = Value::object();
  std::optional<std::string> parent_agent_id{};
  std::vector<std::string> child_agent_ids{};
  std::optional<std::string> team_id{};
  Value config = Value::object();
  std::vector<std::string> secrets{};

  static constexpr std::string_view secret_fields[] = {"secrets"};
};
BOOST_DESCRIBE_STRUCT(AgentDescriptor, (),
                      (agent_id, name, version, description, agent_type, domain, tags, capabilities,
                       input_types, output_types, status, health_score, priority, cost_per_request,
                       avg_latency_ms, success_rate, usage_count, available, max_concurrent,
                       current_load, metadata, parent_agent_id, child_agent_ids, team_id, config,
                       secrets))
KORVEL_RECORD_EQUALITY(AgentDescriptor)

// Sets, for each key of the map `updates` that names a field of `AgentDescriptor`, that field
// to the value (decoded as the field's type); other keys are skipped. Raises TypeError naming
// the field for a value of the wrong kind, and ValueError for a wrong value (an unknown status
// text); fields set before the failing one stay set.
void set_descriptor_fields(AgentDescriptor& descriptor, const Value& updates);

// A request to pick an agent for a capability.
struct RoutingRequest {
  std::string request_id{};
  std::string capability{};
  std::optional<std::string> domain{};
  std::vector<std::string> required_capabilities{};
  std::optional<std::string> preferred_agent_id{};
  std::vector<std::string> exclude_agent_ids{};
  // "strategy" names the score strategy to rank by.
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(RoutingRequest, (),
                      (request_id, capability, domain, required_capabilities, preferred_agent_id,
                       exclude_agent_ids, metadata))
KORVEL_RECORD_EQUALITY(RoutingRequest)

// The outcome of a routing: no `selected_agent` when no agent qualified.
struct RoutingResult {
  std::string request_id{};
  std::shared_ptr<AgentDescriptor> selected_agent{};
  double routing_score = 0.0;
  RoutingStrategy strategy = RoutingStrategy::CAPABILITY_MATCH;
  // Runners-up in rank order (the router gives at most four).
  std::vector<std::shared_ptr<AgentDescriptor>> alternatives{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(RoutingResult, (),
                      (request_id, selected_agent, routing_score, strategy, alternatives, metadata))
KORVEL_RECORD_EQUALITY(RoutingResult)

// A task handed from one agent to another.
struct DelegationRequest {
  std::string delegation_id{};
  std::string source_agent_id{};
  std::string target_agent_id{};
  std::optional<std::string> capability{};
  // The task; its "input" (or, without one, the whole map as JSON) is the agent's input.
  Value task_input = Value::object();
  // Seconds; the time-out of the agent run.
  double timeout = 30.0;
  std::int64_t retry_count = 0;
  std::int64_t max_retries = 3;
  // Steering entries: "delegation_depth", "strategy", "targets", "condition", "backoff",
  // "tenant", "conversation_id", "max_iterations".
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(DelegationRequest, (),
                      (delegation_id, source_agent_id, target_agent_id, capability, task_input,
                       timeout, retry_count, max_retries, metadata))
KORVEL_RECORD_EQUALITY(DelegationRequest)

// The outcome of a delegation.
struct DelegationResult {
  std::string delegation_id{};
  DelegationStatus status = DelegationStatus::PENDING;
  Value output = Value::object();
  std::optional<std::string> error{};
  // Measured on the monotonic clock.
  double duration_ms = 0.0;
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(DelegationResult, (),
                      (delegation_id, status, output, error, duration_ms, metadata))
KORVEL_RECORD_EQUALITY(DelegationResult)

// Data shared by all agents of one organization.
struct SharedOrganizationContext {
  std::string organization_id{};
  Value shared_data = Value::object();
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(SharedOrganizationContext, (), (organization_id, shared_data, metadata))
KORVEL_RECORD_EQUALITY(SharedOrganizationContext)

// One agent's private data.
struct AgentLocalContext {
  std::string agent_id{};
  Value local_data = Value::object();
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(AgentLocalContext, (), (agent_id, local_data, metadata))
KORVEL_RECORD_EQUALITY(AgentLocalContext)

// One policy rule: when `condition` holds, "deny" refuses and any other `action` allows.
struct PolicyRule {
  std::string rule_id{};
  std::string rule_type{};
  std::string condition{};
  std::string action{};
  // Lower values are tried first.
  std::int64_t priority = 10;
  bool enabled = true;
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(PolicyRule, (),
                      (rule_id, rule_type, condition, action, priority, enabled, metadata))
KORVEL_RECORD_EQUALITY(PolicyRule)

using PolicyRuleList = std::vector<std::shared_ptr<PolicyRule>>;

// The organization's rules in six lists.
struct OrganizationPolicies {
  PolicyRuleList delegation_policies{};
  PolicyRuleList routing_policies{};
  PolicyRuleList security_policies{};
  PolicyRuleList capability_policies{};
  PolicyRuleList team_policies{};
  PolicyRuleList priority_policies{};
};
BOOST_DESCRIBE_STRUCT(OrganizationPolicies, (),
                      (delegation_policies, routing_policies, security_policies,
                       capability_policies, team_policies, priority_policies))
KORVEL_RECORD_EQUALITY(OrganizationPolicies)

// Something one agent is responsible for.
struct Responsibility {
  std::string responsibility_id{};
  std::string agent_id{};
  ResponsibilityType responsibility_type = ResponsibilityType::OWNERSHIP;
  std::vector<std::string> capabilities{};
  std::string domain{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(Responsibility, (),
                      (responsibility_id, agent_id, responsibility_type, capabilities, domain,
                       metadata))
KORVEL_RECORD_EQUALITY(Responsibility)

// Two responsibilities that claim the same capability.
struct ResponsibilityConflict {
  std::string conflict_id{};
  std::shared_ptr<Responsibility> responsibility_a = std::make_shared<Responsibility>();
  std::shared_ptr<Responsibility> responsibility_b = std::make_shared<Responsibility>();
  std::string conflict_type{};
  // Absent while the conflict is open.
  std::optional<std::string> resolution{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(ResponsibilityConflict, (),
                      (conflict_id, responsibility_a, responsibility_b, conflict_type, resolution,
                       metadata))
KORVEL_RECORD_EQUALITY(ResponsibilityConflict)

// A team of agents.
struct AgentTeam {
  std::string team_id{};
  std::string name{};
  std::string description{};
  std::vector<std::string> member_agent_ids{};
  std::optional<std::string> lead_agent_id{};
  std::string domain{};
  std::vector<std::string> capabilities{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(AgentTeam, (),
                      (team_id, name, description, member_agent_ids, lead_agent_id, domain,
                       capabilities, metadata))
KORVEL_RECORD_EQUALITY(AgentTeam)

// A request to the organization facade; its two maps are absent by default.
struct OrganizationRequest {
  std::string request_id{};
  std::string organization_id{};
  std::string operation{};
  std::optional<std::string> capability{};
  std::optional<std::string> domain{};
  std::optional<std::string> source_agent_id{};
  std::optional<std::string> target_agent_id{};
  std::optional<Value> task_input{};
  std::optional<Value> metadata{};
};
BOOST_DESCRIBE_STRUCT(OrganizationRequest, (),
                      (request_id, organization_id, operation, capability, domain, source_agent_id,
                       target_agent_id, task_input, metadata))
KORVEL_RECORD_EQUALITY(OrganizationRequest)

// What the organization facade answers: `status` "success", "no_match" or "failed".
struct OrganizationResult {
  std::string request_id{};
  std::string organization_id{};
  std::string status{};
  std::optional<RoutingResult> routing_result{};
  // The engine's stored result itself (null when absent).
  std::shared_ptr<DelegationResult> delegation_result{};
  std::vector<std::shared_ptr<AgentDescriptor>> agents{};
  std::vector<std::shared_ptr<AgentTeam>> teams{};
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(OrganizationResult, (),
                      (request_id, organization_id, status, routing_result, delegation_result,
                       agents, teams, metadata))
KORVEL_RECORD_EQUALITY(OrganizationResult)

// Settings of an organization. Carried for hosts; the library reads none of it (the container
// reads "max_delegation_depth" from the "organization" section as a plain entry).
struct OrganizationConfig {
  bool enabled = true;
  RoutingStrategy default_routing_strategy = RoutingStrategy::CAPABILITY_MATCH;
  DelegationStrategy default_delegation_strategy = DelegationStrategy::SINGLE;
  std::int64_t max_delegation_depth = 5;
  std::int64_t max_agents = 1000;
  std::int64_t max_teams = 100;
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(OrganizationConfig, (),
                      (enabled, default_routing_strategy, default_delegation_strategy,
                       max_delegation_depth, max_agents, max_teams, metadata))
KORVEL_RECORD_EQUALITY(OrganizationConfig)

using host::operators::operator<<;

}  // namespace korvel::organization::types
