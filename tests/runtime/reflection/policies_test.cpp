#include "korvel/runtime/reflection/policies/policies.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::runtime::reflection::policies {
namespace {

using types::ReflectionPolicies;
using types::ReflectionType;
using types::TriggerRule;

std::shared_ptr<ReflectionPolicies> with_rules(std::vector<TriggerRule> rules) {
  return std::make_shared<ReflectionPolicies>(
      ReflectionPolicies{.trigger_rules = std::move(rules)});
}

TEST(ReflectionPolicyGate, AllowsTenPerExecutionThenRefuses) {
  InMemoryReflectionPolicyManager gate;
  EXPECT_EQ(gate.get_reflection_count("e1"), 0);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    for (ReflectionType type : members<ReflectionType>()) {
      EXPECT_TRUE(gate.should_reflect("e1", type));
    }
    gate.record_reflection("e1");
  }
  for (ReflectionType type : members<ReflectionType>()) {
    EXPECT_FALSE(gate.should_reflect("e1", type));
  }
  EXPECT_TRUE(gate.should_reflect("E1", ReflectionType::SELF));
  // Recording does not consult the limit.
  gate.record_reflection("e1");
  EXPECT_EQ(gate.get_reflection_count("e1"), 11);

  gate.record_reflection("e2");
  gate.reset("e1");
  EXPECT_EQ(gate.get_reflection_count("e1"), 0);
  EXPECT_TRUE(gate.should_reflect("e1", ReflectionType::SELF));
  EXPECT_EQ(gate.get_reflection_count("e2"), 1);
  gate.reset("never-seen");
  gate.reset();
  EXPECT_EQ(gate.get_reflection_count("e2"), 0);
}

TEST(ReflectionPolicyGate, MatchesEnabledRulesByTypeOnly) {
  struct Case {
    const char* name;
    std::vector<TriggerRule> rules;
    std::int64_t max_reflections;
    std::vector<ReflectionType> allowed;
  };
  const TriggerRule tool{.event = "tool_failed", .reflection_type = ReflectionType::TOOL};
  const TriggerRule tool_off{
      .event = "tool_failed", .reflection_type = ReflectionType::TOOL, .enabled = false};
  const TriggerRule any_text{
      .event = "", .reflection_type = ReflectionType::TOOL, .condition = "never true"};
  const Case cases[] = {
      {"one enabled rule", {tool}, 10, {ReflectionType::TOOL}},
      {"only disabled rules refuse all", {tool_off}, 10, {}},
      {"an enabled rule behind a disabled one", {tool_off, tool}, 10, {ReflectionType::TOOL}},
      {"event and condition are not read", {any_text}, 10, {ReflectionType::TOOL}},
      {"the limit comes first", {tool}, 0, {}},
      {"a negative limit refuses", {}, -1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto policies = with_rules(c.rules);
    policies->max_reflections = c.max_reflections;
    const InMemoryReflectionPolicyManager gate(policies);
    for (ReflectionType type : members<ReflectionType>()) {
      const bool expected = std::find(c.allowed.begin(), c.allowed.end(), type) != c.allowed.end();
      EXPECT_EQ(gate.should_reflect("e", type), expected) << to_string(type);
    }
  }
}

TEST(ReflectionPolicyGate, ReadsTheSharedRecordAtEveryCall) {
  const auto policies = with_rules({});
  InMemoryReflectionPolicyManager gate(policies);
  EXPECT_EQ(gate.get_policies(), policies);
  EXPECT_TRUE(gate.should_reflect("e", ReflectionType::SELF));

  policies->trigger_rules.push_back({.event = "x", .reflection_type = ReflectionType::MEMORY});
  EXPECT_FALSE(gate.should_reflect("e", ReflectionType::SELF));
  EXPECT_TRUE(gate.should_reflect("e", ReflectionType::MEMORY));
  policies->trigger_rules.back().enabled = false;
  EXPECT_FALSE(gate.should_reflect("e", ReflectionType::MEMORY));

  // Carried fields change no answer.
  policies->trigger_rules.clear();
  policies->budget_tokens = 0;
  policies->budget_cost = -1.0;
  policies->timeout = 0.0;
  policies->threshold = 2.0;
  policies->selective = true;
  policies->focus_areas = {"tool"};
  EXPECT_TRUE(gate.should_reflect("e", ReflectionType::SELF));

  // A new record keeps the counts.
  for (int i = 0; i < 3; ++i) gate.record_reflection("e");
  const auto lowered =
      std::make_shared<ReflectionPolicies>(ReflectionPolicies{.max_reflections = 3});
  gate.update_policies(lowered);
  EXPECT_EQ(gate.get_policies(), lowered);
  EXPECT_FALSE(gate.should_reflect("e", ReflectionType::SELF));
  lowered->max_reflections = 4;
  EXPECT_TRUE(gate.should_reflect("e", ReflectionType::SELF));

  EXPECT_THROW(gate.update_policies(nullptr), TypeError);
  EXPECT_EQ(gate.get_policies(), lowered);
}

}  // namespace
}  // namespace korvel::runtime::reflection::policies
