#include <gtest/gtest.h>

#include <functional>

#include "korvel/async/handle.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/swarm/manager_impl.hpp"
#include "korvel/swarm/types/errors.hpp"
#include "swarm/manager_support.hpp"

namespace korvel::swarm {
namespace {

using test::drive;
using test::Swarm;
using types::CollaborationRequest;
using types::CollaborationStrategyType;
using types::SessionStatus;
using types::SwarmRequest;
using types::SwarmResult;

// The real engine, keeping each request it is handed.
class RecordingEngine : public collaboration::InMemoryCollaborationEngine {
 public:
  using InMemoryCollaborationEngine::InMemoryCollaborationEngine;
  std::vector<CollaborationRequest> requests;

 protected:
  async::Task<types::CollaborationResult> do_collaborate(CollaborationRequest request,
                                                         interfaces::Tenant tenant) override {
    requests.push_back(request);
    return InMemoryCollaborationEngine::do_collaborate(std::move(request), std::move(tenant));
  }
};

// Answers participant "b" with status "failed", everyone else with "completed".
async::Task<Value> b_fails(std::string participant, Value) {
  co_return Value{{"status", participant == "b" ? "failed" : "completed"}};
}

async::Task<Value> never_answers(std::string, Value) {
  co_await async::sleep(1e9);
  co_return Value::object();
}

std::shared_ptr<types::Task> task(std::string id, std::vector<std::string> capabilities = {},
                                  Value input = Value::object()) {
  return std::make_shared<types::Task>(types::Task{.task_id = std::move(id),
                                                   .required_capabilities = std::move(capabilities),
                                                   .input_data = std::move(input)});
}

interfaces::SessionPtr session_of(const Swarm& s, const std::string& id,
                                  interfaces::Tenant tenant = std::nullopt) {
  return drive(s.sessions->get(id, std::move(tenant)));
}

TEST(SwarmCollaborate, BuildsTheRunAndItsSessionFromTheRequest) {
  struct Case {
    std::string name;
    CollaborationStrategyType default_strategy;
    SwarmRequest request;
    CollaborationRequest expected;
  };
  const std::vector<Case> cases = {
      {"nothing given",
       CollaborationStrategyType::PEER_TO_PEER,
       {.request_id = "r1"},
       {.request_id = "r1", .strategy = CollaborationStrategyType::PEER_TO_PEER}},
      {"the named strategy over the default",
       CollaborationStrategyType::HUB_AND_SPOKE,
       {.request_id = "r1", .organization_id = "acme", .metadata = {{"strategy", "blackboard"}}},
       {.request_id = "r1",
        .organization_id = "acme",
        .strategy = CollaborationStrategyType::BLACKBOARD,
        .metadata = {{"strategy", "blackboard"}}}},
      {"the default",
       CollaborationStrategyType::HUB_AND_SPOKE,
       {.request_id = "r1", .participants = std::vector<std::string>{"a", "b"}},
       {.request_id = "r1",
        .strategy = CollaborationStrategyType::HUB_AND_SPOKE,
        .participants = {"a", "b"}}},
      {"the task's input over metadata's task",
       CollaborationStrategyType::PEER_TO_PEER,
       {.request_id = "r1", .task = task("t", {}, {{"q", 1}}), .metadata = {{"task", {{"q", 2}}}}},
       {.request_id = "r1", .task = {{"q", 1}}, .metadata = {{"task", {{"q", 2}}}}}},
      {"metadata's task without a task",
       CollaborationStrategyType::PEER_TO_PEER,
       {.request_id = "r1", .metadata = {{"task", {{"q", 2}}}}},
       {.request_id = "r1", .task = {{"q", 2}}, .metadata = {{"task", {{"q", 2}}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Swarm s;
    auto engine = std::make_shared<RecordingEngine>(
        collaboration::CollaborationEngineOptions{.executor = test::completing});
    SwarmManagerComponents components = s.components();
    components.collaboration = engine;
    components.default_collaboration_strategy = c.default_strategy;
    InMemorySwarmManager manager(components);
    EXPECT_EQ(drive(manager.collaborate(c.request)).status, "completed");
    ASSERT_EQ(engine->requests.size(), 1u);
    EXPECT_EQ(engine->requests[0], c.expected);
    auto session = session_of(s, "r1");
    ASSERT_TRUE(session);
    EXPECT_EQ(*session, (types::CollaborationSession{.session_id = "r1",
                                                     .status = SessionStatus::COMPLETED,
                                                     .participants = c.expected.participants,
                                                     .strategy = c.expected.strategy,
                                                     .metadata = c.expected.metadata}));
  }
}

TEST(SwarmCollaborate, PassesTheEnginesAnswerOnAndClosesTheSessionByIt) {
  struct Case {
    std::string name;
    collaboration::ParticipantExecutor executor;
    std::string status;
    SessionStatus session;
  };
  const std::vector<Case> cases = {
      {"all completed", test::completing, "completed", SessionStatus::COMPLETED},
      {"one failed", b_fails, "partial", SessionStatus::COMPLETED},
      {"no executor", nullptr, "failed", SessionStatus::FAILED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Swarm s;
    auto engine = std::make_shared<collaboration::InMemoryCollaborationEngine>(
        collaboration::CollaborationEngineOptions{.executor = c.executor});
    SwarmManagerComponents components = s.components();
    components.collaboration = engine;
    InMemorySwarmManager manager(components);
    SwarmRequest request{.request_id = "r1", .participants = std::vector<std::string>{"a", "b"}};
    SwarmResult result = drive(manager.collaborate(request));
    types::CollaborationResult direct = drive(engine->collaborate(
        CollaborationRequest{.request_id = "r1", .participants = {"a", "b"}}, "other"));
    EXPECT_EQ(result, (SwarmResult{.request_id = "r1",
                                   .status = direct.status,
                                   .output = direct.output,
                                   .metadata = direct.metadata}));
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(session_of(s, "r1")->status, c.session);
  }
  // Without a session manager nothing is recorded anywhere.
  Swarm s;
  InMemorySwarmManager sessionless({.collaboration = s.collaboration});
  EXPECT_EQ(drive(sessionless.collaborate(SwarmRequest{.request_id = "r1"})).status, "completed");
  EXPECT_TRUE(s.sessions->namespaces().empty());
}

TEST(SwarmCollaborate, AnUnknownStrategyFailsAfterTheVerdictAndOpensNoSession) {
  Swarm s;
  InMemorySwarmManager manager = s.manager();
  for (const Value& strategy : {Value("unknown"), Value(3)}) {
    SCOPED_TRACE(strategy.dump());
    try {
      drive(manager.collaborate(
          SwarmRequest{.request_id = "r1", .metadata = {{"strategy", strategy}}}));
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_EQ(e.what(), host::repr(strategy) + " is not a valid CollaborationStrategyType");
    }
  }
  EXPECT_EQ(s.audit().back(), R"(swarm.collaborate  r1 {"verdict":"allowed"})");
  s.security->grant("", "query");
  SwarmResult refused = drive(
      manager.collaborate(SwarmRequest{.request_id = "r2", .metadata = {{"strategy", "unknown"}}}));
  EXPECT_EQ(refused.status, "denied");
  EXPECT_TRUE(s.sessions->namespaces().empty());
}

async::Task<void> cancel_collaboration(InMemorySwarmManager& manager) {
  auto run = async::spawn(manager.collaborate(
      SwarmRequest{.request_id = "r1", .participants = std::vector<std::string>{"a"}}));
  co_await async::sleep(1.0);
  run.cancel();
  co_await run;
}

TEST(SwarmCollaborate, ARunThatRaisesOrIsCancelledLeavesItsSessionFailed) {
  Swarm s;
  SwarmManagerComponents components = s.components();
  // One named namespace only: the engine refuses a run for a second tenant.
  components.collaboration = std::make_shared<collaboration::InMemoryCollaborationEngine>(
      collaboration::CollaborationEngineOptions{.executor = test::completing, .max_namespaces = 1});
  InMemorySwarmManager capped(components);
  drive(capped.collaborate(SwarmRequest{.request_id = "r1"}, "t1"));
  EXPECT_THROW(drive(capped.collaborate(SwarmRequest{.request_id = "r2"}, "t2")),
               types::SwarmCapacityError);
  EXPECT_EQ(session_of(s, "r1", "t1")->status, SessionStatus::COMPLETED);
  EXPECT_EQ(session_of(s, "r2", "t2")->status, SessionStatus::FAILED);

  components.collaboration = std::make_shared<collaboration::InMemoryCollaborationEngine>(
      collaboration::CollaborationEngineOptions{.executor = never_answers});
  InMemorySwarmManager hanging(components);
  EXPECT_THROW(drive(cancel_collaboration(hanging)), async::CancelledError);
  EXPECT_EQ(session_of(s, "r1")->status, SessionStatus::FAILED);
}

TEST(SwarmDistribute, AssignsAMemberOrReportsTheDistributorsRefusal) {
  Swarm s;
  InMemorySwarmManager manager = s.manager();
  try {
    drive(manager.distribute(SwarmRequest{.request_id = "r0"}));
    ADD_FAILURE() << "no error";
  } catch (const types::SwarmError& e) {
    EXPECT_EQ(std::string(e.what()), "distribute requires request.task");
  }
  EXPECT_TRUE(s.audit().empty());

  SwarmRequest request{.request_id = "r1", .task = task("t1", {"search"})};
  EXPECT_EQ(drive(manager.distribute(request)),
            (SwarmResult{.request_id = "r1",
                         .status = "failed",
                         .output = {{"error", "no eligible organization for task t1"}}}));
  drive(s.registry->register_(test::org({.organization_id = "acme", .capabilities = {"search"}})));
  SwarmResult assigned = drive(manager.distribute(request));
  EXPECT_EQ(assigned.status, "assigned");
  EXPECT_EQ(assigned.metadata, Value::object());
  auto made = drive(s.distribution->get_assignments("t1"));
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(assigned.output.dump(),
            Value({{"assignment_id", made[0]->assignment_id}, {"organization_id", "acme"}}).dump());
  // The distributor received the request's own task.
  EXPECT_EQ(request.task->assigned_organization_id, "acme");
  EXPECT_EQ(s.registry->find("acme")->current_load, 1);
}

std::string failed_error(const SwarmResult& result) {
  EXPECT_EQ(result.status, "failed");
  return result.output.value("error", "<no error>");
}

TEST(SwarmConsensus, CastsTheBallotsInOrderOnTheCallsProposalAndDecides) {
  Swarm s;
  InMemorySwarmManager manager = s.manager();
  SwarmResult reached = drive(manager.reach_consensus(SwarmRequest{
      .request_id = "r1",
      .metadata = {{"votes",
                    {{{"organization_id", "a"}, {"vote_value", "yes"}},
                     {{"organization_id", "b"}, {"vote_value", "no"}, {"confidence", 0.9}},
                     {{"organization_id", "c"}, {"vote_value", "yes"}}}}}}));
  EXPECT_EQ(reached.status, "reached");
  EXPECT_EQ(reached.metadata, Value::object());
  EXPECT_EQ(reached.output.dump(), Value({{"decision", "yes"},
                                          {"reached", true},
                                          {"tally", {{"yes", 2.0}, {"no", 1.0}}},
                                          {"total_votes", 3}})
                                       .dump());
  // The proposal is the request id, and the engine holds the three ballots for it.
  EXPECT_EQ(drive(s.consensus->get_result("r1")).total_votes, 3);

  // A tie is not final; a second call keeps the first call's strategy.
  SwarmRequest tie{.request_id = "r2",
                   .metadata = {{"proposal_id", "p1"},
                                {"votes",
                                 {{{"organization_id", "a"}, {"vote_value", "yes"}},
                                  {{"organization_id", "b"}, {"vote_value", "no"}}}}}};
  SwarmResult pending = drive(manager.reach_consensus(tie));
  EXPECT_EQ(pending.status, "pending");
  EXPECT_EQ(pending.output["decision"], "tie");
  EXPECT_EQ(pending.output["reached"], false);
  SwarmResult again = drive(manager.reach_consensus(
      SwarmRequest{.request_id = "r3",
                   .metadata = {{"proposal_id", "p1"},
                                {"consensus_strategy", "leader"},
                                {"votes", {{{"organization_id", "c"}, {"vote_value", "yes"}}}}}}));
  EXPECT_EQ(again.status, "reached");
  EXPECT_EQ(again.output["tally"], (Value{{"yes", 2.0}, {"no", 1.0}}));

  EXPECT_EQ(failed_error(drive(manager.reach_consensus(
                SwarmRequest{.request_id = "r4", .metadata = {{"consensus_strategy", "nope"}}}))),
            "unknown consensus strategy: nope");
}

TEST(SwarmConsensus, ABadBallotStopsTheCallAndKeepsTheBallotsBeforeIt) {
  Swarm s;
  InMemorySwarmManager manager = s.manager();
  auto cast = [&](Value second) {
    return drive(manager.reach_consensus(SwarmRequest{
        .request_id = "r1",
        .metadata = {{"votes", {{{"organization_id", "a"}, {"vote_value", "yes"}}, second}}}}));
  };
  EXPECT_EQ(failed_error(cast(Value{{"vote_value", "no"}})),
            "vote on r1 requires an organization_id");
  EXPECT_EQ(drive(manager.reach_consensus(SwarmRequest{.request_id = "r1"})).output["total_votes"],
            1);

  const std::vector<std::tuple<std::string, Value, std::string>> refused = {
      {"its own proposal id",
       {{"organization_id", "b"}, {"proposal_id", "other"}},
       "'proposal_id'"},
      {"a key that is no Vote field", {{"organization_id", "b"}, {"weight", 2}}, "'weight'"},
      {"not a map", "b:yes", "ballot 1"},
  };
  for (const auto& [name, second, named] : refused) {
    SCOPED_TRACE(name);
    try {
      cast(second);
      ADD_FAILURE() << "no error";
    } catch (const TypeError& e) {
      EXPECT_NE(std::string(e.what()).find(named), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(drive(manager.reach_consensus(
                   SwarmRequest{.request_id = "r1", .metadata = {{"votes", nullptr}}})),
               TypeError);
  EXPECT_EQ(drive(s.consensus->get_result("r1")).total_votes, 1);
}

TEST(SwarmConsensus, RequestMetadataMayNotEnterAHumanDecision) {
  Swarm s;
  InMemorySwarmManager manager = s.manager();
  for (const char* key : {"human_decision", "decided_by"}) {
    SCOPED_TRACE(key);
    try {
      drive(manager.reach_consensus(SwarmRequest{
          .request_id = "r1", .metadata = {{"consensus_strategy", "human"}, {key, "approve"}}}));
      ADD_FAILURE() << "no error";
    } catch (const types::SwarmError& e) {
      EXPECT_EQ(std::string(e.what()),
                "reach_consensus metadata may not carry '" + std::string(key) +
                    "': a human decision is entered with the consensus engine's "
                    "record_human_decision");
    }
  }
  EXPECT_TRUE(s.consensus->namespaces().empty());
  EXPECT_TRUE(s.audit().empty());
  // The decision's own way in still works.
  SwarmRequest request{.request_id = "r1", .metadata = {{"consensus_strategy", "human"}}};
  EXPECT_EQ(drive(manager.reach_consensus(request)).output["decision"], "pending_human");
  drive(s.consensus->record_human_decision("r1", "approve", "alice"));
  EXPECT_EQ(drive(manager.reach_consensus(request)).output["decision"], "approve");
}

TEST(SwarmConflicts, ResolvesARecordedConflictByTheNamedStrategy) {
  Swarm s;
  drive(s.registry->register_(test::org({.organization_id = "a", .priority = 1})));
  drive(s.registry->register_(test::org({.organization_id = "b", .priority = 5})));
  s.conflicts->add_conflict(std::make_shared<types::Conflict>(
      types::Conflict{.conflict_id = "c1", .organization_a = "b", .organization_b = "a"}));
  InMemorySwarmManager manager = s.manager();
  auto resolve = [&](Value metadata) {
    return drive(manager.resolve_conflict(SwarmRequest{.request_id = "r1", .metadata = metadata}));
  };
  SwarmResult resolved = resolve({{"conflict_id", "c1"}});
  EXPECT_EQ(resolved.status, "resolved");
  EXPECT_EQ(resolved.output.dump(),
            Value({{"resolution", "winner:a"}, {"strategy", "priority"}}).dump());
  EXPECT_EQ(resolve({{"conflict_id", "c1"}, {"strategy", "human"}}),
            (SwarmResult{.request_id = "r1",
                         .status = "pending",
                         .output = {{"resolution", "pending_human"}, {"strategy", "human"}}}));
  EXPECT_EQ(failed_error(resolve({{"conflict_id", "nope"}})), "unknown conflict: nope");
  EXPECT_EQ(failed_error(resolve({{"conflict_id", "c1"}, {"strategy", "nope"}})),
            "unknown conflict strategy: nope");

  // Without a usable conflict id the call is refused after the guard's verdict.
  const std::size_t before = s.audit().size();
  for (const Value& metadata : {Value::object(), Value{{"conflict_id", ""}}}) {
    SCOPED_TRACE(metadata.dump());
    try {
      resolve(metadata);
      ADD_FAILURE() << "no error";
    } catch (const types::SwarmError& e) {
      EXPECT_EQ(std::string(e.what()), "resolve_conflict requires metadata['conflict_id']");
    }
  }
  EXPECT_EQ(s.audit().size(), before + 4);
  EXPECT_EQ(s.audit().back(), R"(swarm.resolve_conflict  r1 {"verdict":"allowed"})");
}

TEST(SwarmMembership, ARegistryRefusalIsAuditedAsFailedAndRaisedAgain) {
  Swarm s;
  s.registry = std::make_shared<registry::InMemoryAgentOrganizationRegistry>(
      registry::RegistryLimits{.max_organizations = 1});
  InMemorySwarmManager manager = s.manager();
  drive(manager.register_organization(test::org("a")));
  EXPECT_THROW(drive(manager.register_organization(test::org("b"))), types::SwarmCapacityError);
  EXPECT_THROW(drive(manager.register_organization(test::org(""))), types::SwarmCapacityError);
  EXPECT_EQ(s.audit(), (std::vector<std::string>{
                           R"(check_permission a register {"allowed":true})",
                           R"(swarm.register a register:a {"verdict":"allowed"})",
                           R"(check_permission b register {"allowed":true})",
                           R"(swarm.register b register:b {"verdict":"allowed"})",
                           R"(swarm.register b register:b {"verdict":"failed:SwarmCapacityError"})",
                           R"(check_permission  register {"allowed":true})",
                           R"(swarm.register  register: {"verdict":"allowed"})",
                           R"(swarm.register  register: {"verdict":"failed:SwarmCapacityError"})",
                       }));
}

TEST(SwarmMembership, TheGuardSeesTheCapabilitiesAndARefusalStoresNothing) {
  Swarm s;
  drive(s.policy->add_rule(test::deny_rule("register", "capabilities contains admin")));
  InMemorySwarmManager manager = s.manager();
  try {
    drive(manager.register_organization(
        test::org({.organization_id = "x", .capabilities = {"admin"}})));
    ADD_FAILURE() << "no error";
  } catch (const types::SwarmError& e) {
    EXPECT_EQ(std::string(e.what()), "policy denied register");
  }
  EXPECT_EQ(s.registry->count(), 0);
  EXPECT_EQ(s.audit(),
            (std::vector<std::string>{R"(swarm.register x register:x {"verdict":"denied"})"}));

  drive(manager.register_organization(test::org({.organization_id = "y", .domain = "one"})));
  drive(manager.register_organization(test::org({.organization_id = "y", .domain = "two"})));
  EXPECT_EQ(s.registry->find("y")->domain, "two");
  drive(manager.unregister_organization("never-registered"));
  drive(manager.unregister_organization("y"));
  EXPECT_EQ(s.registry->count(), 0);
  EXPECT_EQ(s.audit().back(), R"(swarm.unregister y unregister:y {"verdict":"allowed"})");
}

TEST(SwarmQuery, CountsWhatTheNamespaceHolds) {
  InMemorySwarmManager bare;
  EXPECT_EQ(drive(bare.query(SwarmRequest{.request_id = "q1"})).output.dump(),
            Value({{"organization_count", 0},
                   {"organizations", Value::array()},
                   {"session_count", 0},
                   {"conflict_count", 0}})
                .dump());

  Swarm s;
  InMemorySwarmManager manager = s.manager();
  drive(manager.register_organization(test::org("b"), "t1"));
  drive(manager.register_organization(test::org("a"), "t1"));
  drive(manager.collaborate(SwarmRequest{.request_id = "r1"}, "t1"));
  s.conflicts->add_conflict(std::make_shared<types::Conflict>(types::Conflict{
                                .conflict_id = "c1", .organization_a = "a", .organization_b = "b"}),
                            "t1");
  EXPECT_EQ(drive(manager.query(SwarmRequest{.request_id = "q1"}, "t1")),
            (SwarmResult{.request_id = "q1",
                         .status = "success",
                         .output = {{"organization_count", 2},
                                    {"organizations", {"b", "a"}},
                                    {"session_count", 1},
                                    {"conflict_count", 1}}}));
  EXPECT_EQ(
      drive(manager.query(SwarmRequest{.request_id = "q2"}, "never")).output["organization_count"],
      0);
  EXPECT_FALSE(s.registry->namespaces().contains("never"));
  EXPECT_FALSE(s.sessions->namespaces().contains("never"));
  EXPECT_FALSE(s.conflicts->namespaces().contains("never"));

  drive(s.policy->add_rule(test::deny_rule("query", "tenant == t1"), "t1"));
  EXPECT_EQ(
      drive(manager.query(SwarmRequest{.request_id = "q3"}, "t1")),
      (SwarmResult{
          .request_id = "q3", .status = "denied", .output = {{"reason", "policy denied query"}}}));
}

}  // namespace
}  // namespace korvel::swarm
