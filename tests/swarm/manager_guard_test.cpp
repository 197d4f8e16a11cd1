#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "korvel/host/errors.hpp"
#include "korvel/organization/policy/conditions.hpp"
#include "korvel/organization/policy/in_memory.hpp"
#include "korvel/swarm/manager_impl.hpp"
#include "korvel/swarm/types/errors.hpp"
#include "swarm/manager_support.hpp"

namespace korvel::swarm {
namespace {

using test::deny_rule;
using test::drive;
using test::Swarm;
using types::SwarmRequest;
using types::SwarmResult;

using Call = std::function<void(InMemorySwarmManager&)>;

// The message of the SwarmError `call` raises, which must carry the root's code and no details.
std::string swarm_error_of(InMemorySwarmManager& manager, const Call& call) {
  try {
    call(manager);
  } catch (const types::SwarmError& e) {
    EXPECT_EQ(e.code(), "UNKNOWN_ERROR");
    EXPECT_EQ(e.details(), Value::object());
    return e.what();
  }
  return "<nothing raised>";
}

types::MessageEnvelope envelope(std::string sender, std::string receiver) {
  return {.message = std::make_shared<types::Message>(
              types::Message{.sender_id = std::move(sender), .receiver_id = std::move(receiver)})};
}

std::shared_ptr<types::Task> task(std::string id, std::vector<std::string> capabilities = {},
                                  Value metadata = Value::object()) {
  return std::make_shared<types::Task>(types::Task{.task_id = std::move(id),
                                                   .required_capabilities = std::move(capabilities),
                                                   .metadata = std::move(metadata)});
}

TEST(SwarmManagerWiring, AMissingComponentIsNamedBeforeAnythingIsChecked) {
  InMemorySwarmManager bare;
  const std::vector<std::pair<std::string, Call>> accessors = {
      {"registry", [](auto& m) { m.registry(); }},
      {"conflict", [](auto& m) { m.conflicts(); }},
      {"communication", [](auto& m) { m.communication(); }},
      {"distribution", [](auto& m) { m.distribution(); }},
      {"policy", [](auto& m) { m.policy(); }},
      {"security", [](auto& m) { m.security(); }},
  };
  for (const auto& [name, call] : accessors) {
    SCOPED_TRACE(name);
    EXPECT_EQ(swarm_error_of(bare, call), name + " component not configured");
  }

  // Governance is wired, so an operation that reached the guard would leave an audit entry.
  Swarm stores;
  InMemorySwarmManager governed({.policy = stores.policy, .security = stores.security});
  InMemorySwarmManager distributor_only(
      {.distribution = stores.distribution, .security = stores.security});
  SwarmRequest request{.request_id = "r1", .organization_id = "a", .task = task("t1")};
  const std::vector<std::tuple<std::string, InMemorySwarmManager*, Call>> operations = {
      {"collaboration", &governed, [&](auto& m) { drive(m.collaborate(request)); }},
      {"distribution", &governed, [&](auto& m) { drive(m.distribute(SwarmRequest{})); }},
      {"registry", &distributor_only, [&](auto& m) { drive(m.distribute(request)); }},
      {"consensus", &governed, [&](auto& m) { drive(m.reach_consensus(request)); }},
      {"conflict", &governed, [&](auto& m) { drive(m.resolve_conflict(request)); }},
      {"registry", &governed, [&](auto& m) { drive(m.register_organization(test::org("a"))); }},
      {"registry", &governed, [&](auto& m) { drive(m.unregister_organization("a")); }},
      {"communication", &governed, [&](auto& m) { drive(m.send(envelope("a", "b"))); }},
      {"communication", &governed, [&](auto& m) { drive(m.broadcast("a", Value::object())); }},
      {"communication", &governed,
       [&](auto& m) { drive(m.multicast("a", Value::object(), {"b"})); }},
      {"communication", &governed, [&](auto& m) { drive(m.subscribe("news", "a")); }},
      {"communication", &governed, [&](auto& m) { drive(m.unsubscribe("s1", "a")); }},
      {"communication", &governed, [&](auto& m) { drive(m.subscribers("news")); }},
      {"communication", &governed,
       [&](auto& m) { drive(m.publish("news", "a", Value::object())); }},
      {"communication", &governed, [&](auto& m) { drive(m.reply(envelope("b", "a"), "c1")); }},
      {"communication", &governed, [&](auto& m) { drive(m.await_reply("c1", "a")); }},
      {"communication", &governed, [&](auto& m) { drive(m.get_messages("a")); }},
  };
  for (const auto& [name, manager, call] : operations) {
    SCOPED_TRACE(name);
    EXPECT_EQ(swarm_error_of(*manager, call), name + " component not configured");
  }
  EXPECT_TRUE(stores.audit().empty());
}

TEST(SwarmManagerWiring, HealthCheckAsksOnlyForTheFourWorkingEngines) {
  Swarm s;
  const std::vector<std::tuple<std::string, SwarmManagerComponents, bool>> cases = {
      {"nothing", {}, false},
      {"registry, security, policy, sessions, messaging",
       {.registry = s.registry,
        .session = s.sessions,
        .communication = s.communication,
        .policy = s.policy,
        .security = s.security},
       false},
      {"collaboration", {.collaboration = s.collaboration}, true},
      {"distribution", {.distribution = s.distribution}, true},
      {"consensus", {.consensus = s.consensus}, true},
      {"conflict", {.conflict = s.conflicts}, true},
  };
  for (const auto& [name, components, healthy] : cases) {
    SCOPED_TRACE(name);
    InMemorySwarmManager manager(components);
    EXPECT_EQ(drive(manager.health_check()), healthy);
  }
  EXPECT_TRUE(s.audit().empty());
}

TEST(SwarmGuard, DenialReasonsAndTheAuditOrder) {
  struct Case {
    std::string name;
    std::function<void(Swarm&)> setup;
    std::string organization;
    std::string task_id;
    bool collaborate;
    SwarmResult result;
    std::vector<std::string> audit;
  };
  auto denied = [](std::string reason) {
    return SwarmResult{
        .request_id = "r1", .status = "denied", .output = Value{{"reason", std::move(reason)}}};
  };
  const std::vector<Case> cases = {
      {"policy refuses; security is not asked",
       [](Swarm& s) {
         drive(s.policy->add_rule(
             deny_rule("distribute", "task.required_capabilities contains secret")));
       },
       "org-a",
       "t-1",
       false,
       denied("policy denied distribute"),
       {R"(swarm.distribute org-a r1 {"verdict":"denied"})"}},
      {"permission held for another operation only",
       [](Swarm& s) { s.security->grant("org-a", "query"); },
       "org-a",
       "t-1",
       false,
       denied("permission denied for distribute"),
       {R"(check_permission org-a distribute {"allowed":false})",
        R"(swarm.distribute org-a r1 {"verdict":"denied"})"}},
      {"resource outside the granted pattern",
       [](Swarm& s) { s.security->grant_resource("org-a", "swarm/task/t-1"); },
       "org-a",
       "t-7",
       false,
       denied("resource swarm/task/t-7 is outside the patterns granted to 'org-a'"),
       {R"(check_permission org-a distribute {"allowed":true})",
        R"(validate_access org-a swarm/task/t-7 {"allowed":false})",
        R"(swarm.distribute org-a r1 {"verdict":"denied"})"}},
      {"a task pattern does not cover a session",
       [](Swarm& s) { s.security->grant_resource("org-a", "swarm/task/*"); },
       "org-a",
       "",
       true,
       denied("resource swarm/session/r1 is outside the patterns granted to 'org-a'"),
       {R"(check_permission org-a collaborate {"allowed":true})",
        R"(validate_access org-a swarm/session/r1 {"allowed":false})",
        R"(swarm.collaborate org-a r1 {"verdict":"denied"})"}},
      {"an actor holding a quote is shown in double quotes",
       [](Swarm& s) { s.security->grant_resource("it's", "swarm/task/t-1"); },
       "it's",
       "t-7",
       false,
       denied("resource swarm/task/t-7 is outside the patterns granted to \"it's\""),
       {R"(check_permission it's distribute {"allowed":true})",
        R"(validate_access it's swarm/task/t-7 {"allowed":false})",
        R"(swarm.distribute it's r1 {"verdict":"denied"})"}},
      {"inside its pattern",
       [](Swarm& s) { s.security->grant_resource("org-a", "swarm/task/t-1"); },
       "org-a",
       "t-1",
       false,
       {.request_id = "r1",
        .status = "failed",
        .output = Value{{"error", "no eligible organization for task t-1"}}},
       {R"(check_permission org-a distribute {"allowed":true})",
        R"(validate_access org-a swarm/task/t-1 {"allowed":true})",
        R"(swarm.distribute org-a r1 {"verdict":"allowed"})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Swarm s;
    c.setup(s);
    InMemorySwarmManager manager = s.manager();
    SwarmRequest request{.request_id = "r1", .organization_id = c.organization};
    SwarmResult result;
    if (c.collaborate) {
      result = drive(manager.collaborate(request));
    } else {
      request.task = task(c.task_id, {"secret"});
      result = drive(manager.distribute(request));
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(s.audit(), c.audit);
  }
}

TEST(SwarmGuard, StrictModeRefusesTheUnnamedCallerUnlessTheEmptyPrincipalHoldsAGrant) {
  Swarm s;
  s.security->set_strict(true);
  InMemorySwarmManager manager = s.manager();
  SwarmResult refused = drive(manager.query(SwarmRequest{.request_id = "q1"}));
  EXPECT_EQ(refused.status, "denied");
  EXPECT_EQ(refused.output, (Value{{"reason", "permission denied for query"}}));
  s.security->grant("", "query");
  EXPECT_EQ(drive(manager.query(SwarmRequest{.request_id = "q2"})).status, "success");
  // Granted and holding no resource pattern: the resource stage passes, strict mode or not.
  s.security->grant("acme", "collaborate");
  SwarmResult ran =
      drive(manager.collaborate(SwarmRequest{.request_id = "c1", .organization_id = "acme"}));
  EXPECT_EQ(ran.status, "completed");
  EXPECT_EQ(s.audit(), (std::vector<std::string>{
                           R"(check_permission  query {"allowed":false})",
                           R"(swarm.query  q1 {"verdict":"denied"})",
                           R"(check_permission  query {"allowed":true})",
                           R"(swarm.query  q2 {"verdict":"allowed"})",
                           R"(check_permission acme collaborate {"allowed":true})",
                           R"(swarm.collaborate acme c1 {"verdict":"allowed"})",
                       }));
}

// The real policy store, keeping each context it is asked about.
class RecordingPolicy : public policy::InMemoryPolicyManager {
 public:
  std::vector<Value> contexts;

 protected:
  async::Task<bool> do_evaluate(std::string rule_type, Value context,
                                interfaces::Tenant tenant) override {
    contexts.push_back(context);
    return InMemoryPolicyManager::do_evaluate(std::move(rule_type), std::move(context),
                                              std::move(tenant));
  }
};

TEST(SwarmGuard, PolicyContextHoldsTheRequestUnderTheManagersOwnKeys) {
  auto policy = std::make_shared<RecordingPolicy>();
  InMemorySwarmManager manager({.policy = policy});
  drive(manager.query(
      SwarmRequest{.request_id = "q1",
                   .metadata = {{"operation", "x"}, {"tenant", "y"}, {"k", 1}, {"task", "meta"}}},
      "t1"));
  drive(manager.query(SwarmRequest{.request_id = "q2",
                                   .organization_id = "acme",
                                   .participants = std::vector<std::string>{"a", "b"},
                                   .task = task("t1", {"gpu"}, {{"region", "eu"}}),
                                   .metadata = {{"task", "meta"}}}));
  ASSERT_EQ(policy->contexts.size(), 2u);
  EXPECT_TRUE(value_equal(policy->contexts[0], Value{{"operation", "query"},
                                                     {"tenant", "t1"},
                                                     {"k", 1},
                                                     {"task", "meta"},
                                                     {"organization_id", nullptr},
                                                     {"participants", Value::array()}}))
      << policy->contexts[0].dump();
  EXPECT_TRUE(value_equal(
      policy->contexts[1],
      Value{{"task", {{"task_id", "t1"}, {"required_capabilities", {"gpu"}}, {"region", "eu"}}},
            {"organization_id", "acme"},
            {"operation", "query"},
            {"participants", {"a", "b"}},
            {"tenant", nullptr}}))
      << policy->contexts[1].dump();
}

TEST(SwarmGuard, RulesJudgeTheValuesTheOperationActsOn) {
  struct Case {
    std::string rule_type, condition;
    // Requests naming, each in its own spelling, what the rule forbids: every one is denied.
    std::vector<SwarmRequest> requests;
    std::string conflict = "42";
  };
  const Value ballots = Value::array({Value{{"organization_id", "a"}, {"vote_value", "yes"}}});
  const std::vector<Case> cases = {
      {"resolve_conflict",
       "conflict_id == '42'",
       {{.request_id = "r1", .metadata = {{"conflict_id", "42"}}},
        {.request_id = "r2", .metadata = {{"conflict_id", 42}}}}},
      {"resolve_conflict",
       "conflict_id in [42]",
       {{.request_id = "r1", .metadata = {{"conflict_id", 42}}},
        {.request_id = "r2", .metadata = {{"conflict_id", "42"}}}}},
      {"resolve_conflict",
       "conflict_id == 1.5",
       {{.request_id = "r1", .metadata = {{"conflict_id", "1.5"}}},
        {.request_id = "r2", .metadata = {{"conflict_id", 1.5}}}},
       "1.5"},
      {"resolve_conflict",
       "conflict_id == true",
       {{.request_id = "r1", .metadata = {{"conflict_id", "True"}}},
        {.request_id = "r2", .metadata = {{"conflict_id", true}}}},
       "True"},
      {"resolve_conflict",
       "strategy == priority",
       {{.request_id = "r1", .metadata = {{"conflict_id", "42"}, {"strategy", "priority"}}},
        {.request_id = "r2", .metadata = {{"conflict_id", "42"}}}}},
      {"reach_consensus",
       "proposal_id == p1",
       {{.request_id = "x", .metadata = {{"proposal_id", "p1"}, {"votes", ballots}}},
        {.request_id = "p1", .metadata = {{"votes", ballots}}}}},
      {"reach_consensus",
       "proposal_id in [7]",
       {{.request_id = "x", .metadata = {{"proposal_id", 7}, {"votes", ballots}}},
        {.request_id = "7", .metadata = {{"votes", ballots}}}}},
  };
  for (const auto& c : cases) {
    for (const SwarmRequest& request : c.requests) {
      SCOPED_TRACE(c.condition + " against " + request.request_id + " " + request.metadata.dump());
      Swarm s;
      drive(s.registry->register_(test::org("a")));
      drive(s.registry->register_(test::org("b")));
      drive(s.policy->add_rule(deny_rule(c.rule_type, c.condition)));
      auto recorded = std::make_shared<types::Conflict>(
          types::Conflict{.conflict_id = c.conflict, .organization_a = "a", .organization_b = "b"});
      s.conflicts->add_conflict(recorded);
      InMemorySwarmManager manager = s.manager();
      SwarmResult result = c.rule_type == "resolve_conflict"
                               ? drive(manager.resolve_conflict(request))
                               : drive(manager.reach_consensus(request));
      EXPECT_EQ(result.status, "denied");
      EXPECT_EQ(result.output["reason"], "policy denied " + c.rule_type);
      EXPECT_FALSE(recorded->resolution);
      for (const char* proposal : {"p1", "7"}) {  // never opened
        EXPECT_THROW(drive(s.consensus->get_result(proposal)), types::ConsensusError);
      }
    }
  }

  auto policy = std::make_shared<RecordingPolicy>();
  InMemorySwarmManager manager(
      {.conflict = std::make_shared<conflict::InMemoryConflictResolver>(), .policy = policy});
  drive(manager.resolve_conflict(
      SwarmRequest{.request_id = "r3", .metadata = {{"conflict_id", 7}, {"k", 1}}}));
  EXPECT_THROW(drive(manager.resolve_conflict(
                   SwarmRequest{.request_id = "r4", .metadata = {{"strategy", ""}}})),
               types::SwarmError);
  // Each judged once, as the operation reads it: the id as text, the strategy's default.
  ASSERT_EQ(policy->contexts.size(), 2u);
  const Value fixed{{"organization_id", nullptr},
                    {"operation", "resolve_conflict"},
                    {"participants", Value::array()},
                    {"tenant", nullptr}};
  auto with = [&](Value entries) {
    for (const auto& [key, value] : fixed.items()) entries[key] = value;
    return entries;
  };
  EXPECT_TRUE(value_equal(policy->contexts[0],
                          with({{"conflict_id", "7"}, {"k", 1}, {"strategy", "priority"}})))
      << policy->contexts[0].dump();
  // Without a usable id the operation refuses after the verdict; the rules saw what was sent.
  EXPECT_TRUE(value_equal(policy->contexts[1], with({{"strategy", ""}})))
      << policy->contexts[1].dump();
}

TEST(SwarmGuard, RulesAllowingSomeIdsAllowThemInEitherSpellingAndWithDefaults) {
  struct Case {
    std::string rule_type;
    // condition and action, by priority; each set allows the request, however it names its id
    std::vector<std::pair<std::string, std::string>> rules;
    std::vector<SwarmRequest> requests;
  };
  const Value ballots = Value::array({Value{{"organization_id", "a"}, {"vote_value", "yes"}}});
  auto conflict = [](Value id, Value more = Value::object()) {
    more["conflict_id"] = std::move(id);
    return SwarmRequest{.request_id = "r1", .metadata = std::move(more)};
  };
  auto proposal = [&](std::string request_id, Value id) {
    Value metadata{{"votes", ballots}};
    if (!id.is_null()) metadata["proposal_id"] = std::move(id);
    return SwarmRequest{.request_id = std::move(request_id), .metadata = std::move(metadata)};
  };
  const std::vector<Case> cases = {
      {"resolve_conflict", {{"conflict_id != '42'", "deny"}}, {conflict("42"), conflict(42)}},
      {"resolve_conflict", {{"conflict_id != 42", "deny"}}, {conflict("42"), conflict(42)}},
      {"resolve_conflict",
       {{"conflict_id not_in ['42', '43']", "deny"}},
       {conflict("42"), conflict(42)}},
      {"resolve_conflict", {{"conflict_id not_in [42, 43]", "deny"}}, {conflict("42")}},
      {"resolve_conflict",
       {{"conflict_id == '42'", "allow"}, {"", "deny"}},
       {conflict("42"), conflict(42)}},
      {"resolve_conflict",
       {{"conflict_id == 42", "allow"}, {"", "deny"}},
       {conflict("42"), conflict(42)}},
      {"resolve_conflict", {{"strategy not_in [priority, voting]", "deny"}}, {conflict("42")}},
      {"resolve_conflict", {{"strategy == priority", "allow"}, {"", "deny"}}, {conflict("42")}},
      {"reach_consensus",
       {{"proposal_id != '1001'", "deny"}},
       {proposal("x", "1001"), proposal("x", 1001), proposal("1001", nullptr)}},
      {"reach_consensus",
       {{"proposal_id == 7", "allow"}, {"", "deny"}},
       {proposal("x", "7"), proposal("x", 7), proposal("7", nullptr)}},
      {"reach_consensus",
       {{"proposal_id in [p1, p2]", "allow"}, {"", "deny"}},
       {proposal("p1", nullptr), proposal("x", "p2")}},
  };
  for (const auto& c : cases) {
    for (const SwarmRequest& request : c.requests) {
      SCOPED_TRACE(c.rules[0].first + " against " + request.request_id + " " +
                   request.metadata.dump());
      Swarm s;
      drive(s.registry->register_(test::org("a")));
      drive(s.registry->register_(test::org("b")));
      std::int64_t priority = 1;
      for (const auto& [condition, action] : c.rules) {
        drive(s.policy->add_rule(std::make_shared<types::PolicyRule>(
            types::PolicyRule{.rule_id = "r" + std::to_string(priority),
                              .rule_type = c.rule_type,
                              .condition = condition,
                              .action = action,
                              .priority = priority})));
        ++priority;
      }
      s.conflicts->add_conflict(std::make_shared<types::Conflict>(
          types::Conflict{.conflict_id = "42", .organization_a = "a", .organization_b = "b"}));
      InMemorySwarmManager manager = s.manager();
      SwarmResult result = c.rule_type == "resolve_conflict"
                               ? drive(manager.resolve_conflict(request))
                               : drive(manager.reach_consensus(request));
      EXPECT_NE(result.status, "denied") << result.output.dump();
    }
  }
}

// The organization's policy store behind the swarm's interface: a host keeping one rule set for
// its organizations and its swarm.
class OrganizationRules : public interfaces::PolicyManager {
 protected:
  async::Task<std::vector<interfaces::PolicyRulePtr>> do_get_policies(interfaces::Tenant) override {
    co_return std::vector<interfaces::PolicyRulePtr>{};
  }
  async::Task<bool> do_evaluate(std::string type, Value context, interfaces::Tenant) override {
    co_return co_await rules_.evaluate(std::move(type), std::move(context));
  }
  async::Task<void> do_add_rule(interfaces::PolicyRulePtr rule, interfaces::Tenant) override {
    co_await rules_.add_rule(std::make_shared<organization::types::PolicyRule>(
        organization::types::PolicyRule{.rule_id = rule->rule_id,
                                        .rule_type = rule->rule_type,
                                        .condition = rule->condition,
                                        .action = rule->action}));
  }
  async::Task<void> do_remove_rule(std::string id, interfaces::Tenant) override {
    co_await rules_.remove_rule(std::move(id));
  }

 private:
  organization::policy::InMemoryOrganizationPolicyManager rules_;
};

// A host's own store of one rule per type, read through the condition language.
class HostRules : public interfaces::PolicyManager {
 protected:
  async::Task<std::vector<interfaces::PolicyRulePtr>> do_get_policies(interfaces::Tenant) override {
    co_return std::vector<interfaces::PolicyRulePtr>{};
  }
  async::Task<bool> do_evaluate(std::string type, Value context, interfaces::Tenant) override {
    for (const auto& rule : rules_) {
      if (rule->rule_type == type &&
          organization::policy::evaluate_condition(rule->condition, context)) {
        co_return rule->action != "deny";
      }
    }
    co_return true;
  }
  async::Task<void> do_add_rule(interfaces::PolicyRulePtr rule, interfaces::Tenant) override {
    rules_.push_back(std::move(rule));
    co_return;
  }
  async::Task<void> do_remove_rule(std::string, interfaces::Tenant) override { co_return; }

 private:
  std::vector<interfaces::PolicyRulePtr> rules_;
};

TEST(SwarmGuard, NumberLiteralDenyRulesDenyTheIdTheyNameThroughEveryPolicyManager) {
  const std::vector<
      std::pair<const char*, std::function<std::shared_ptr<interfaces::PolicyManager>()>>>
      stores = {
          {"the library's store", [] { return std::make_shared<policy::InMemoryPolicyManager>(); }},
          {"the organization's store", [] { return std::make_shared<OrganizationRules>(); }},
          {"a host's own store", [] { return std::make_shared<HostRules>(); }},
      };
  struct Case {
    std::string rule_type, condition;
    bool denies;  // the id 42 (proposal 7), sent as a number or as its text
  };
  const std::vector<Case> cases = {
      {"resolve_conflict", "conflict_id == 42", true},
      {"resolve_conflict", "conflict_id == 42.0", true},
      {"resolve_conflict", "conflict_id == 4.2e1", true},
      {"resolve_conflict", "conflict_id in [41, 42]", true},
      {"resolve_conflict", "conflict_id in [41.0, 42.0]", true},
      {"resolve_conflict", "conflict_id == '42'", true},
      {"resolve_conflict", "conflict_id == 43", false},
      {"resolve_conflict", "conflict_id == 42.5", false},
      {"resolve_conflict", "conflict_id == nan", false},
      {"resolve_conflict", "conflict_id in [nan, 41]", false},
      {"reach_consensus", "proposal_id == 7", true},
      {"reach_consensus", "proposal_id == 7.0", true},
      {"reach_consensus", "proposal_id == 8", false},
  };
  const Value ballots = Value::array({Value{{"organization_id", "a"}, {"vote_value", "yes"}}});
  for (const auto& [store_name, make_store] : stores) {
    for (const Case& c : cases) {
      const bool conflict = c.rule_type == "resolve_conflict";
      for (const Value& id :
           {conflict ? Value(42) : Value(7), conflict ? Value("42") : Value("7")}) {
        SCOPED_TRACE(std::string(store_name) + ": " + c.condition + " against " + id.dump());
        Swarm s;
        drive(s.registry->register_(test::org("a")));
        drive(s.registry->register_(test::org("b")));
        auto store = make_store();
        drive(store->add_rule(deny_rule(c.rule_type, c.condition)));
        s.conflicts->add_conflict(std::make_shared<types::Conflict>(
            types::Conflict{.conflict_id = "42", .organization_a = "a", .organization_b = "b"}));
        SwarmManagerComponents components = s.components();
        components.policy = store;
        InMemorySwarmManager manager(components);
        SwarmRequest request{.request_id = "r1"};
        request.metadata =
            conflict ? Value{{"conflict_id", id}} : Value{{"proposal_id", id}, {"votes", ballots}};
        SwarmResult result = conflict ? drive(manager.resolve_conflict(request))
                                      : drive(manager.reach_consensus(request));
        EXPECT_EQ(result.status == "denied", c.denies) << result.output.dump();
      }
    }
  }
}

TEST(SwarmGuard, TaskOwnIdAndCapabilitiesWinOverTaskMetadata) {
  Swarm s;
  drive(s.policy->add_rule(deny_rule("distribute", "task.required_capabilities contains secret")));
  drive(s.policy->add_rule(
      std::make_shared<types::PolicyRule>(types::PolicyRule{.rule_id = "no-t9",
                                                            .rule_type = "distribute",
                                                            .condition = "task.task_id == t-9",
                                                            .action = "deny"})));
  InMemorySwarmManager manager = s.manager();
  const std::vector<std::pair<std::string, std::shared_ptr<types::Task>>> hiding = {
      {"capabilities", task("t-1", {"secret"}, {{"required_capabilities", {"harmless"}}})},
      {"task id", task("t-9", {}, {{"task_id", "t-1"}})},
  };
  for (const auto& [name, hidden] : hiding) {
    SCOPED_TRACE(name);
    SwarmResult result =
        drive(manager.distribute(SwarmRequest{.request_id = "r1", .task = hidden}));
    EXPECT_EQ(result.status, "denied");
    EXPECT_EQ(result.output["reason"], "policy denied distribute");
  }
}

TEST(SwarmGuard, StoreAndShapeFailuresReachTheCallerWithoutAVerdict) {
  Swarm s;
  InMemorySwarmManager manager = s.manager();
  EXPECT_THROW(drive(manager.query(SwarmRequest{.request_id = "q1", .metadata = "text"})),
               TypeError);
  EXPECT_THROW(drive(manager.distribute(
                   SwarmRequest{.request_id = "r1", .task = task("t1", {}, Value{1, 2})})),
               TypeError);
  // A filed rule is the caller's object: changed into a malformed condition, it fails the
  // evaluation the guard awaits.
  auto rule = deny_rule("query", "organization_id == x");
  drive(s.policy->add_rule(rule));
  rule->condition = "organization_id ==";
  EXPECT_THROW(drive(manager.query(SwarmRequest{.request_id = "q2"})), policy::PolicyError);
  EXPECT_TRUE(s.audit().empty());
}

TEST(SwarmGuard, ResourceForRows) {
  const std::vector<std::tuple<std::string, SwarmRequest, std::string>> rows = {
      {"distribute", {.request_id = "r", .task = task("t-7")}, "swarm/task/t-7"},
      {"distribute", {.request_id = "r"}, "swarm/task/"},
      {"collaborate", {.request_id = "r"}, "swarm/session/r"},
      {"reach_consensus", {.request_id = "r"}, "swarm/proposal/r"},
      {"reach_consensus",
       {.request_id = "r", .metadata = {{"proposal_id", ""}}},
       "swarm/proposal/r"},
      {"reach_consensus",
       {.request_id = "r", .metadata = {{"proposal_id", "p1"}}},
       "swarm/proposal/p1"},
      {"reach_consensus",
       {.request_id = "r", .metadata = {{"proposal_id", 7}}},
       "swarm/proposal/7"},
      {"resolve_conflict", {.request_id = "r"}, "swarm/conflict/"},
      {"resolve_conflict",
       {.request_id = "r", .metadata = {{"conflict_id", "c1"}}},
       "swarm/conflict/c1"},
      {"resolve_conflict",
       {.request_id = "r", .metadata = {{"conflict_id", nullptr}}},
       "swarm/conflict/"},
      {"register", {.request_id = "r", .organization_id = "acme"}, "swarm/organization/acme"},
      {"unregister", {.request_id = "r"}, "swarm/organization/"},
      {"query", {.request_id = "r", .metadata = {{"proposal_id", "p1"}}}, "swarm/registry"},
      {"communication", {.request_id = "publish:news"}, "swarm/communication/publish:news"},
      {"conflict", {.request_id = "r"}, "swarm/conflict/r"},
  };
  for (const auto& [operation, request, resource] : rows) {
    SCOPED_TRACE(operation + " " + request.metadata.dump());
    EXPECT_EQ(resource_for(operation, request), resource);
  }
}

template <std::size_t N>
std::vector<std::string> keys(const std::array<GovernanceEntry, N>& table) {
  std::vector<std::string> out;
  for (const auto& entry : table) out.emplace_back(entry.key);
  return out;
}

TEST(SwarmGovernanceTables, NameEveryPublicOperationOnceWithItsRuleTypeAndEvent) {
  std::set<std::string> operations;
  for (const auto& entry : GOVERNED_OPERATIONS) operations.emplace(entry.key);
  for (const auto& entry : EXEMPT_OPERATIONS) operations.emplace(entry.key);
  EXPECT_EQ(operations.size(), 18u);
  EXPECT_EQ(
      keys(GOVERNED_OPERATIONS),
      (std::vector<std::string>{"collaborate", "distribute", "reach_consensus", "resolve_conflict",
                                "query", "register_organization", "unregister_organization", "send",
                                "broadcast", "multicast", "publish", "subscribe", "unsubscribe",
                                "reply", "await_reply", "get_messages"}));
  EXPECT_EQ(GOVERNED_OPERATIONS[5].value, "register");
  EXPECT_EQ(GOVERNED_OPERATIONS[15].value, "communication");
  ASSERT_EQ(COMMUNICATION_EVENTS.size(), 9u);
  for (const auto& entry : COMMUNICATION_EVENTS) {
    EXPECT_EQ(entry.value, "communication." + std::string(entry.key));
  }
  EXPECT_EQ(keys(EXEMPT_OPERATIONS), (std::vector<std::string>{"subscribers", "health_check"}));
  EXPECT_EQ(
      keys(RESOURCE_SHAPES),
      (std::vector<std::string>{"collaborate", "distribute", "reach_consensus", "resolve_conflict",
                                "query", "register", "unregister", "communication"}));
  EXPECT_EQ(keys(GUARD_CONTEXT_FIELDS),
            (std::vector<std::string>{"organization_id", "operation", "participants", "tenant",
                                      "task.task_id", "task.required_capabilities"}));
  EXPECT_EQ(
      keys(UNGUARDED_COMPONENT_PATHS),
      (std::vector<std::string>{"conflicts.add_conflict", "distribution.complete_assignment"}));
  EXPECT_EQ(EVALUATED_RULE_TYPES, (std::array<std::string_view, 1>{"conflict"}));
  EXPECT_EQ(GUARD_CONTEXT_FIELDS[3].value,
            "the namespace the call addresses, null for the shared default");
  EXPECT_EQ(RESOURCE_SHAPES[2].value, "swarm/proposal/<proposal_id, defaults to request_id>");
}

}  // namespace
}  // namespace korvel::swarm
