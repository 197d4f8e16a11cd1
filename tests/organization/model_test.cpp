#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvel/host/errors.hpp"
#include "korvel/organization/extensions/registry.hpp"
#include "korvel/organization/observability/events.hpp"
#include "korvel/organization/observability/metrics.hpp"
#include "korvel/organization/observability/tracing.hpp"
#include "korvel/organization/types.hpp"

namespace korvel::organization::types {
namespace {

TEST(OrganizationModel, EnumerationsReadAsLowerCaseNames) {
  EXPECT_EQ(to_string(DelegationStatus::IN_PROGRESS), "in_progress");
  EXPECT_EQ(to_string(RoutingStrategy::CAPABILITY_MATCH), "capability_match");
  EXPECT_EQ(members<ConflictResolution>().front(), ConflictResolution::PRIORITY);
  EXPECT_EQ(members<OrganizationStatus>().size(), 4u);
  EXPECT_EQ(to_string(RoutingStrategy::PRIORITY), to_string(ConflictResolution::PRIORITY));
  EXPECT_THROW(parse<RoutingStrategy>("HEALTH"), ValueError);
}

TEST(OrganizationModel, FreshDefaultsAreOwnedPerRecord) {
  AgentDescriptor first;
  AgentDescriptor second;
  first.capabilities.push_back("draft");
  first.metadata["k"] = 1;
  EXPECT_TRUE(second.capabilities.empty());
  EXPECT_TRUE(second.metadata.empty());
  EXPECT_EQ(first.status, AgentStatus::ACTIVE);

  ResponsibilityConflict conflict;
  ASSERT_NE(conflict.responsibility_a, conflict.responsibility_b);
  conflict.responsibility_a->capabilities.push_back("x");
  EXPECT_TRUE(conflict.responsibility_b->capabilities.empty());
  EXPECT_EQ(conflict.responsibility_b->responsibility_type, ResponsibilityType::OWNERSHIP);

  OrganizationRequest request;
  EXPECT_FALSE(request.task_input.has_value());
  EXPECT_FALSE(request.metadata.has_value());
  DelegationRequest delegation;
  EXPECT_TRUE(delegation.task_input.is_object() && delegation.task_input.empty());
  EXPECT_EQ(delegation.timeout, 30.0);
  EXPECT_EQ(delegation.max_retries, 3);

  RoutingResult routed;
  EXPECT_EQ(routed.selected_agent, nullptr);
  EXPECT_EQ(routed.strategy, RoutingStrategy::CAPABILITY_MATCH);
  EXPECT_EQ(DelegationResult{}.status, DelegationStatus::PENDING);

  const OrganizationConfig config;
  EXPECT_TRUE(config.enabled);
  EXPECT_EQ(config.default_delegation_strategy, DelegationStrategy::SINGLE);
  EXPECT_EQ(config.max_delegation_depth, 5);
  EXPECT_EQ(config.max_agents, 1000);
  EXPECT_EQ(config.max_teams, 100);
}

TEST(OrganizationModel, DescriptorEqualityAndHiddenSecrets) {
  AgentDescriptor a{.agent_id = "a1", .metadata = Value{{"x", 1}, {"y", 2}}};
  AgentDescriptor b{.agent_id = "a1", .metadata = Value{{"y", 2}, {"x", 1.0}}};
  EXPECT_EQ(a, b);
  b.current_load = 1;
  EXPECT_NE(a, b);

  a.secrets = {"sk-live-123"};
  const std::string text = record_repr(a);
  EXPECT_EQ(text.find("sk-live-123"), std::string::npos);
  EXPECT_NE(text.find("secrets='***'"), std::string::npos);
}

TEST(OrganizationModel, SetsDescriptorFieldsByName) {
  AgentDescriptor agent{.agent_id = "a1"};
  set_descriptor_fields(agent, Value{{"current_load", 2},
                                     {"avg_latency_ms", 100},
                                     {"no_such_field", 1},
                                     {"status", "degraded"},
                                     {"parent_agent_id", "p"},
                                     {"child_agent_ids", Value::array({"c1", "c2"})},
                                     {"metadata", Value{{"routable", false}}}});
  EXPECT_EQ(agent.current_load, 2);
  EXPECT_EQ(agent.avg_latency_ms, 100.0);
  EXPECT_EQ(agent.status, AgentStatus::DEGRADED);
  EXPECT_EQ(agent.parent_agent_id, "p");
  EXPECT_EQ(agent.child_agent_ids, (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(agent.metadata, (Value{{"routable", false}}));

  try {
    set_descriptor_fields(agent, Value{{"current_load", "many"}});
    ADD_FAILURE() << "no error";
  } catch (const TypeError& error) {
    EXPECT_NE(std::string(error.what()).find("current_load"), std::string::npos);
  }
  EXPECT_EQ(agent.current_load, 2);
}

TEST(OrganizationErrors, CodesMessagesAndDetails) {
  struct Case {
    KorvelError error;
    std::string code;
    std::string message;
    Value details;
  };
  const std::vector<Case> cases = {
      {OrganizationError("boom"), "UNKNOWN_ERROR", "boom", Value::object()},
      {RoutingError("r", "ROUTE"), "ROUTE", "r", Value::object()},
      {AgentNotFoundError("o'x"), "AGENT_NOT_FOUND", "Agent 'o'x' not found",
       Value{{"agent_id", "o'x"}}},
      {AgentAlreadyExistsError("a"), "AGENT_ALREADY_EXISTS", "Agent 'a' already registered",
       Value{{"agent_id", "a"}}},
      {TeamNotFoundError("t"), "TEAM_NOT_FOUND", "Team 't' not found", Value{{"team_id", "t"}}},
      {ResponsibilityNotFoundError("r"), "RESPONSIBILITY_NOT_FOUND", "Responsibility 'r' not found",
       Value{{"responsibility_id", "r"}}},
      {ConflictNotFoundError("c"), "CONFLICT_NOT_FOUND", "Conflict 'c' not found",
       Value{{"conflict_id", "c"}}},
      {SecurityError(), "SECURITY_ERROR", "Security check failed", Value::object()},
      {DelegationPermissionDeniedError("a", "b"), "DELEGATION_PERMISSION_DENIED",
       "Delegation denied: a -> b", Value{{"source", "a"}, {"target", "b"}}},
      {CapabilityPermissionDeniedError("a", "pay"), "CAPABILITY_PERMISSION_DENIED",
       "Agent 'a' denied capability 'pay'", Value{{"agent_id", "a"}, {"capability", "pay"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(std::string(c.error.what()), c.message);
    EXPECT_EQ(c.error.details(), c.details);
  }
  try {
    throw DelegationPermissionDeniedError("a", "b");
  } catch (const SecurityError& error) {
    EXPECT_EQ(error.class_name(), "DelegationPermissionDeniedError");
  }
  EXPECT_THROW(throw CapabilityPermissionDeniedError("a", "b"), OrganizationError);
}

TEST(OrganizationObservability, CataloguesAndSpans) {
  const Value& events = observability::ORGANIZATION_EVENTS();
  const Value& metrics = observability::ORGANIZATION_METRICS();
  EXPECT_EQ(events.size(), 15u);
  EXPECT_EQ(metrics.size(), 10u);
  EXPECT_EQ(events.begin().key(), "organization.agent.registered");
  EXPECT_EQ(events["organization.delegation.failed"],
            (Value{{"description", "Delegation failed"},
                   {"payload", Value::array({"delegation_id", "error"})}}));
  EXPECT_EQ(metrics["organization.delegation.failed"],
            (Value{{"type", "counter"}, {"description", "Failed delegations"}}));

  observability::OrganizationTracing tracing;
  Value attributes{{"capability", "draft"}};
  EXPECT_EQ(tracing.start_span("route", attributes), "span_0");
  EXPECT_EQ(tracing.start_span("delegate", Value::object()), "span_1");
  attributes["late"] = true;  // the span keeps its own copy
  tracing.end_span("span_0");
  tracing.end_span("span_9", "lost");
  auto spans = tracing.get_spans();
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(*spans[0], (Value{{"id", "span_0"},
                              {"name", "route"},
                              {"attributes", {{"capability", "draft"}}},
                              {"status", "ok"}}));
  EXPECT_EQ((*spans[1])["status"], "started");
  EXPECT_TRUE((*spans[1])["attributes"].is_object());
  (*spans[1])["status"] = "changed";
  spans.clear();
  EXPECT_EQ((*tracing.get_spans()[1])["status"], "changed");
  tracing.end_span("span_1", "error");
  EXPECT_EQ((*tracing.get_spans()[1])["status"], "error");
  EXPECT_EQ(observability::OrganizationTracing().start_span("x"), "span_0");
}

struct Named : extensions::RoutingStrategyExtension, extensions::TeamStrategyExtension {
  explicit Named(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  std::string name_;
};

TEST(OrganizationExtensions, FilesByTheNameAskedOncePerPoint) {
  extensions::OrganizationExtensionRegistry registry;
  EXPECT_EQ(registry.get_routing_strategy(""), nullptr);
  auto first = std::make_shared<Named>("cheap");
  auto second = std::make_shared<Named>("cheap");
  registry.register_routing_strategy(first);
  registry.register_routing_strategy(second);
  registry.register_team_strategy(first);
  first->name_ = "renamed";
  EXPECT_EQ(registry.get_routing_strategy("cheap"), second);
  EXPECT_EQ(registry.get_team_strategy("cheap"), first);
  EXPECT_EQ(registry.get_team_strategy("renamed"), nullptr);
  EXPECT_EQ(registry.get_routing_strategy("Cheap"), nullptr);
  EXPECT_EQ(registry.get_routing_strategy(" cheap"), nullptr);
  EXPECT_EQ(registry.get_conflict_resolver("cheap"), nullptr);
  EXPECT_THROW(registry.register_policy(nullptr), TypeError);
}

}  // namespace
}  // namespace korvel::organization::types
