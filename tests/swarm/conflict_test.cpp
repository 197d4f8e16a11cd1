#include "korvel/swarm/conflict/in_memory.hpp"

#include <gtest/gtest.h>

#include <set>

#include "korvel/events/emitter.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/providers/openai_compat.hpp"
#include "korvel/runtime/agent/runtime.hpp"
#include "korvel/swarm/conflict/strategies.hpp"
#include "korvel/swarm/conflict/strategies/result.hpp"
#include "korvel/swarm/consensus/in_memory.hpp"
#include "korvel/swarm/policy/in_memory.hpp"
#include "korvel/swarm/registry/in_memory.hpp"
#include "korvel/swarm/types/errors.hpp"
#include "peers/chat_completions_peer.hpp"
#include "support/log_records.hpp"
#include "swarm/support.hpp"

namespace korvel::swarm::conflict {
namespace {

using interfaces::ConflictPtr;
using interfaces::ConflictStrategyContext;
using test::drive;
using test::org;
using types::ConflictResolutionError;

ConflictPtr conflict(std::string id, std::string a = "a", std::string b = "b",
                     Value metadata = Value::object()) {
  return std::make_shared<types::Conflict>(types::Conflict{.conflict_id = std::move(id),
                                                           .organization_a = std::move(a),
                                                           .organization_b = std::move(b),
                                                           .metadata = std::move(metadata)});
}

std::string message_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

Value claims(std::vector<std::string> names) {
  Value list = Value::array();
  for (auto& n : names) list.push_back(n);
  return Value{{"exclusive_capabilities", list}};
}

std::vector<std::string> parties(const std::vector<ConflictPtr>& conflicts) {
  std::vector<std::string> out;
  for (const auto& c : conflicts) out.push_back(c->organization_a + c->organization_b);
  return out;
}

// An agent runtime whose model is the chat-completions peer.
std::shared_ptr<runtime::agent::AgentRuntime> agents_asking(
    const test_support::peers::ChatCompletionsPeer& peer) {
  return std::make_shared<runtime::agent::AgentRuntime>(runtime::agent::AgentRuntimeOptions{
      .provider =
          std::make_shared<providers::OpenAICompatibleProvider>(providers::OpenAICompatibleOptions{
              .api_key = "sk-1", .base_url = peer.base_url() + "/"})});
}

TEST(ConflictDetection, PairsInListingOrderOncePerPair) {
  auto registry = std::make_shared<registry::InMemoryAgentOrganizationRegistry>();
  drive(registry->register_(org({.organization_id = "P", .metadata = claims({"x", "y"})})));
  drive(registry->register_(org({.organization_id = "Q", .metadata = claims({"y", "x", "z"})})));
  drive(registry->register_(org({.organization_id = "R", .metadata = claims({"x"})})));
  drive(registry->register_(org({.organization_id = "S"})));
  InMemoryConflictResolver resolver({.registry = registry});
  auto found = drive(resolver.detect());
  ASSERT_EQ(parties(found), (std::vector<std::string>{"PQ", "PR", "QR"}));
  EXPECT_EQ(found[0]->description, "both claim ['x', 'y']");
  EXPECT_EQ(found[0]->metadata, (Value{{"capabilities", {"x", "y"}}}));
  EXPECT_EQ(found[0]->conflict_type, "exclusive_capability");
  EXPECT_EQ(found[0]->conflict_id.size(), 36u);
  EXPECT_EQ(drive(resolver.detect()), found);  // nothing new
  EXPECT_EQ(parties(drive(resolver.detect(std::vector<std::string>{"R"}))),
            (std::vector<std::string>{"PR", "QR"}));
  EXPECT_TRUE(drive(resolver.detect(std::vector<std::string>{})).empty());
  drive(resolver.resolve(found[0]->conflict_id, "priority"));
  EXPECT_EQ(parties(drive(resolver.detect())), (std::vector<std::string>{"PR", "QR"}));
}

TEST(ConflictDetection, ARefusedNamespaceLosesNoConflict) {
  auto registry = std::make_shared<registry::InMemoryAgentOrganizationRegistry>();
  for (const char* tenant : {"t1", "t2"}) {
    drive(registry->register_(org({.organization_id = "a", .metadata = claims({"x"})}), tenant));
    drive(registry->register_(org({.organization_id = "b", .metadata = claims({"x"})}), tenant));
  }
  InMemoryConflictResolver resolver({.registry = registry, .max_namespaces = 1});
  EXPECT_EQ(drive(resolver.detect(std::nullopt, "t1")).size(), 1u);
  EXPECT_THROW(drive(resolver.detect(std::nullopt, "t2")), types::SwarmCapacityError);
  // The refused pair was not marked as seen: it is refused again rather than silently skipped.
  EXPECT_THROW(drive(resolver.detect(std::nullopt, "t2")), types::SwarmCapacityError);
  EXPECT_EQ(resolver.namespaces().keys(), std::vector<std::string>{"t1"});
}

TEST(ConflictDetection, AMemberWithUnreadableClaimsIsRefusedAndTheOthersAreStillPaired) {
  const std::vector<Value> unreadable = {Value("xy"), Value(5), Value::array({"x", 1}),
                                         Value{{"x", true}}};
  for (const Value& bad : unreadable) {
    SCOPED_TRACE(bad.dump());
    auto registry = std::make_shared<registry::InMemoryAgentOrganizationRegistry>();
    drive(registry->register_(org({.organization_id = "P", .metadata = claims({"x"})})));
    drive(registry->register_(org({.organization_id = "Q", .metadata = claims({"x"})})));
    auto member = org({.organization_id = "M", .metadata = {{"exclusive_capabilities", bad}}});
    EXPECT_THROW(drive(registry->register_(member)), host::TypeError);
    const std::string refusal = message_of([&] { drive(registry->register_(member, "t")); });
    EXPECT_NE(refusal.find("metadata['exclusive_capabilities'] of organization 'M'"),
              std::string::npos)
        << refusal;
    EXPECT_FALSE(registry->namespaces().contains("t"));
    InMemoryConflictResolver resolver({.registry = registry});
    EXPECT_EQ(parties(drive(resolver.detect())), std::vector<std::string>{"PQ"});
  }
  registry::InMemoryAgentOrganizationRegistry registry;
  drive(registry.register_(
      org({.organization_id = "N", .metadata = {{"exclusive_capabilities", nullptr}}})));
  EXPECT_EQ(registry.count(), 1);
}

TEST(ConflictDetection, NullMetadataClaimsNothingWhileMetadataOfAnotherKindIsRefusedByName) {
  registry::InMemoryAgentOrganizationRegistry registry;
  drive(registry.register_(org({.organization_id = "N", .metadata = nullptr})));
  EXPECT_EQ(registry.count(), 1);
  for (const Value& bad : {Value::array({"x"}), Value("x"), Value(5)}) {
    SCOPED_TRACE(bad.dump());
    const std::string refusal = message_of(
        [&] { drive(registry.register_(org({.organization_id = "M", .metadata = bad}))); });
    EXPECT_EQ(refusal, "metadata of organization 'M' must be a map, not " +
                           std::string(host::type_name(bad)));
  }
  EXPECT_EQ(registry.count(), 1);
}

TEST(ConflictDetection, AMemberWhoseClaimsTurnedUnreadablePassesOverOnlyItself) {
  logging::LogCapture capture;
  auto registry = std::make_shared<registry::InMemoryAgentOrganizationRegistry>();
  for (const char* id : {"P", "M", "Q"}) {
    drive(registry->register_(org({.organization_id = id, .metadata = claims({"x"})}), "t"));
  }
  // Descriptors are shared: the holder can change one after it was registered.
  drive(registry->get("M", "t"))->metadata["exclusive_capabilities"] = 5;
  InMemoryConflictResolver resolver({.registry = registry});
  EXPECT_EQ(parties(drive(resolver.detect(std::nullopt, "t"))), std::vector<std::string>{"PQ"});
  drive(resolver.detect(std::nullopt, "t"));
  EXPECT_EQ(test_support::messages_from(capture, "korvel.swarm.conflict.in_memory"),
            std::vector<std::string>{
                "swarm conflict detection in namespace 't' passes over organization 'M': "
                "metadata['exclusive_capabilities'] of organization 'M' must be a list of texts, "
                "not int"});
}

TEST(ConflictDetection, ARejoinedMemberMeetsItsOpenConflictInsteadOfASecondOne) {
  auto registry = std::make_shared<registry::InMemoryAgentOrganizationRegistry>();
  auto join = [&](const std::string& id) {
    drive(registry->register_(org({.organization_id = id, .metadata = claims({"x"})})));
  };
  join("P");
  join("Q");
  InMemoryConflictResolver resolver({.registry = registry});
  auto first = drive(resolver.detect());
  ASSERT_EQ(parties(first), std::vector<std::string>{"PQ"});
  auto rejoin = [&](const std::string& id) {
    drive(registry->unregister(id));
    join(id);
  };
  rejoin("P");  // now listed Q, P
  EXPECT_EQ(drive(resolver.detect()), first);
  EXPECT_EQ(drive(resolver.get_conflicts()).size(), 1u);
  // Once settled, the pair met in the other order is a new conflict, with the roles swapped.
  drive(resolver.resolve(first[0]->conflict_id, "priority"));
  auto second = drive(resolver.detect());
  EXPECT_EQ(parties(second), std::vector<std::string>{"QP"});
  rejoin("Q");  // back to P, Q: that order was recorded before and is not met again
  EXPECT_EQ(drive(resolver.detect()), second);
  rejoin("P");
  EXPECT_EQ(drive(resolver.detect()), second);
  EXPECT_EQ(drive(resolver.get_conflicts()).size(), 2u);
}

TEST(ConflictResolution, RankingStrategiesTable) {
  struct Case {
    std::string strategy;
    types::OrganizationDescriptor a, b;
    std::string winner;
  };
  const std::vector<Case> cases = {
      {"priority",
       {.organization_id = "a", .priority = 7},
       {.organization_id = "b", .priority = 3},
       "b"},
      {"priority",
       {.organization_id = "z", .priority = 5},
       {.organization_id = "y", .priority = 5},
       "y"},
      {"capability",
       {.organization_id = "a", .capabilities = {"x", "x"}},
       {.organization_id = "b", .capabilities = {"x"}},
       "a"},
      {"capability", {.organization_id = "b"}, {.organization_id = "a"}, "a"},
      {"confidence",
       {.organization_id = "a", .confidence = 0.5},
       {.organization_id = "b", .confidence = 0.9},
       "b"},
      {"confidence",
       {.organization_id = "b", .confidence = std::nan("")},
       {.organization_id = "a", .confidence = 0.9},
       "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.strategy + " " + c.winner);
    auto registry = std::make_shared<registry::InMemoryAgentOrganizationRegistry>();
    drive(registry->register_(org(c.a)));
    drive(registry->register_(org(c.b)));
    InMemoryConflictResolver resolver({.registry = registry});
    auto open = conflict("c", c.a.organization_id, c.b.organization_id);
    resolver.add_conflict(open);
    auto outcome = drive(resolver.resolve("c", c.strategy));
    EXPECT_EQ(outcome.resolution, "winner:" + c.winner);
    EXPECT_EQ(outcome.metadata, (Value{{"winner", c.winner}}));
    EXPECT_EQ(open->resolution, "winner:" + c.winner);
  }
  InMemoryConflictResolver bare;
  bare.add_conflict(conflict("c"));
  EXPECT_EQ(message_of([&] { drive(bare.resolve("c", "priority")); }),
            "conflict c: descriptors for both parties are required");
  EXPECT_EQ(message_of([&] { drive(bare.resolve("c", "Priority")); }),
            "unknown conflict strategy: Priority");
  EXPECT_EQ(message_of([&] { drive(bare.resolve("c", "priority", "t")); }), "unknown conflict: c");
  EXPECT_THROW(strategies::resolution(*conflict("c"), "nope", ""), host::ValueError);
}

TEST(ConflictResolution, HumanVotingAndPendingOutcomes) {
  auto bus = std::make_shared<events::EventEmitter>();
  std::vector<Value> events;
  bus->on("swarm.conflict.resolved",
          events::make_handler([&](events::Event& e) { events.push_back(e.data); }));
  auto consensus = std::make_shared<consensus::InMemoryConsensusEngine>();
  InMemoryConflictResolver resolver({.consensus = consensus, .events = bus});
  auto c = conflict("c", "a", "b", Value{{"proposal_id", "p"}});
  resolver.add_conflict(c);
  auto pending = drive(resolver.resolve("c", "human"));
  EXPECT_EQ(pending.resolution, "pending_human");
  EXPECT_FALSE(c->resolution);
  EXPECT_EQ(drive(resolver.detect()).size(), 1u);
  EXPECT_EQ(resolver.resolution_of("c")->resolution, "pending_human");
  EXPECT_EQ(message_of([&] { drive(resolver.resolve("c", "voting")); }), "unknown proposal: p");
  drive(consensus->propose(std::make_shared<types::Proposal>(types::Proposal{.proposal_id = "p"})));
  EXPECT_EQ(drive(resolver.resolve("c", "voting")).resolution, "pending_vote");
  drive(consensus->vote(std::make_shared<types::Vote>(
      types::Vote{.proposal_id = "p", .organization_id = "x", .vote_value = "b"})));
  auto voted = drive(resolver.resolve("c", "voting"));
  EXPECT_EQ(voted.resolution, "winner:b");
  EXPECT_EQ(voted.metadata, (Value{{"reached", true}, {"decision", "b"}}));
  EXPECT_EQ(c->resolution, "winner:b");
  drive(resolver.record_human_resolution("c", "org-a", "reviewer-7"));
  auto human = drive(resolver.resolve("c", "human"));
  EXPECT_EQ(human.resolution, "org-a");
  EXPECT_EQ(human.metadata, (Value{{"decided_by", "reviewer-7"}}));
  ASSERT_EQ(events.size(), 4u);  // the failed vote emitted nothing
  EXPECT_EQ(events[0],
            (Value{{"conflict_id", "c"}, {"strategy", "human"}, {"resolution", "pending_human"}}));
  resolver.add_conflict(conflict("v"));
  EXPECT_EQ(message_of([&] { drive(resolver.resolve("v", "voting")); }),
            "voting resolution needs a consensus engine and metadata['proposal_id']");
}

TEST(ConflictResolution, AVoteForNeitherPartySettlesNothing) {
  auto bus = std::make_shared<events::EventEmitter>();
  int events = 0;
  bus->on("swarm.conflict.resolved", events::make_handler([&](events::Event&) { ++events; }));
  auto consensus = std::make_shared<consensus::InMemoryConsensusEngine>();
  drive(consensus->propose(std::make_shared<types::Proposal>(types::Proposal{.proposal_id = "p"})));
  for (const char* voter : {"a", "b", "c"}) {
    drive(consensus->vote(std::make_shared<types::Vote>(types::Vote{
        .vote_id = voter, .proposal_id = "p", .organization_id = voter, .vote_value = "c"})));
  }
  InMemoryConflictResolver resolver({.consensus = consensus, .events = bus});
  auto c = conflict("k", "a", "b", Value{{"proposal_id", "p"}});
  resolver.add_conflict(c);
  EXPECT_EQ(message_of([&] { drive(resolver.resolve("k", "voting")); }),
            "voting decision 'c' of proposal 'p' names neither party of conflict k ('a' or 'b')");
  EXPECT_FALSE(c->resolution);
  EXPECT_FALSE(resolver.resolution_of("k"));
  EXPECT_EQ(events, 0);
  EXPECT_EQ(drive(resolver.detect()), std::vector<ConflictPtr>{c});
}

TEST(ConflictResolution, PolicyJudgesTheConflictsOwnParties) {
  auto policy = std::make_shared<policy::InMemoryPolicyManager>();
  drive(policy->add_rule(std::make_shared<types::PolicyRule>(
      types::PolicyRule{.rule_id = "r",
                        .rule_type = "conflict",
                        .condition = "organization_a == mallory",
                        .action = "deny"})));
  InMemoryConflictResolver resolver({.policy = policy});
  // Metadata naming another party must not change whom the rules judge.
  resolver.add_conflict(conflict("c", "mallory", "b", Value{{"organization_a", "alice"}}));
  auto outcome = drive(resolver.resolve("c", "policy"));
  EXPECT_EQ(outcome.resolution, "winner:b");
  EXPECT_EQ(outcome.metadata, (Value{{"winner", "b"}, {"allowed", false}}));
  resolver.add_conflict(conflict("d", "alice", "b", Value{{"organization_a", "mallory"}}));
  EXPECT_EQ(drive(resolver.resolve("d", "policy")).resolution, "winner:alice");
  InMemoryConflictResolver without;
  without.add_conflict(conflict("c"));
  EXPECT_EQ(message_of([&] { drive(without.resolve("c", "policy")); }),
            "policy resolution needs a policy manager");
}

TEST(ConflictResolution, MediationThroughTheAgentRuntime) {
  test_support::peers::ChatCompletionsPeer peer("sk-1");
  peer.push({.body = R"({"choices": [{"message": {"role": "assistant",
      "content": "Share the capability on alternate days."}}],
      "usage": {"prompt_tokens": 9, "completion_tokens": 6, "total_tokens": 15}})"});
  auto agents = agents_asking(peer);
  InMemoryConflictResolver resolver({.agent_runtime = agents});
  auto c = conflict("c-1", "a", "b", Value{{"position_a", "mine"}});
  c->description = "both claim ['x']";
  resolver.add_conflict(c, "t1");
  auto outcome = drive(resolver.resolve("c-1", "mediation", "t1"));
  EXPECT_EQ(outcome.resolution, "Share the capability on alternate days.");
  EXPECT_EQ(outcome.metadata, (Value{{"mediator", "chat"}}));
  const std::string prompt =
      "Mediate this conflict between two organizations and state the fairest resolution.\n"
      "Party A (a): mine\nParty B (b): \nConflict: both claim ['x']";
  auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].json()["messages"].back()["content"], prompt);
  auto history = drive(agents->conversation()->get_history("swarm-tenant-mediation:2:t1:c-1"));
  EXPECT_FALSE(history.empty());
  EXPECT_EQ(strategies::mediation_conversation_id(*c, std::nullopt), "swarm-mediation:-:c-1");
  EXPECT_EQ(strategies::mediation_conversation_id(*c, "-"), "swarm-tenant-mediation:1:-:c-1");

  InMemoryConflictResolver no_model(
      {.agent_runtime = std::make_shared<runtime::agent::AgentRuntime>()});
  no_model.add_conflict(conflict("c"));
  EXPECT_EQ(message_of([&] { drive(no_model.resolve("c", "mediation")); }),
            "mediation agent failed: error");
  EXPECT_FALSE(no_model.resolution_of("c"));
}

TEST(ConflictResolution, MediationsOfTwoTenantsNeverShareAConversation) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> pairs = {
      {"acme:eu", "1"}, {"acme", "eu:1"}, {"acme", "1"}, {std::nullopt, "1"},
      {"-", "1"},       {"1:a", "b"},     {"1", "a:b"},  {"", ":"},
  };
  std::set<std::string> ids;
  for (const auto& [tenant, id] : pairs) {
    const std::string made = strategies::mediation_conversation_id(*conflict(id), tenant);
    ids.insert(made);
    // Earlier releases named a tenant's mediation "swarm-mediation:n<tenant>:<conflict>"
    // ("swarm-mediation:n4:acme:c1" was tenant 4's conflict "acme:c1"): no named tenant's id may
    // take that form, or it resumes another tenant's conversation a store kept.
    if (tenant) EXPECT_FALSE(made.starts_with("swarm-mediation:")) << made;
  }
  EXPECT_EQ(ids.size(), pairs.size());

  test_support::peers::ChatCompletionsPeer peer("sk-1");
  for (int i = 0; i < 2; ++i) {
    peer.push({.body = R"({"choices": [{"message": {"role": "assistant", "content": "split"}}],
        "usage": {"prompt_tokens": 9, "completion_tokens": 1, "total_tokens": 10}})"});
  }
  auto agents = agents_asking(peer);
  InMemoryConflictResolver resolver({.agent_runtime = agents});
  resolver.add_conflict(conflict("1", "a", "b", Value{{"position_a", "SECRET bid"}}), "acme:eu");
  resolver.add_conflict(conflict("eu:1", "a", "b", Value{{"position_a", "public"}}), "acme");
  drive(resolver.resolve("1", "mediation", "acme:eu"));
  drive(resolver.resolve("eu:1", "mediation", "acme"));
  auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].body.find("SECRET"), std::string::npos) << requests[1].body;
}

TEST(ConflictStore, EvictsSettledConflictsOldestFirstWithOnceOnlyWarnings) {
  logging::LogCapture capture;
  auto registry = std::make_shared<registry::InMemoryAgentOrganizationRegistry>();
  drive(registry->register_(org("a")));
  drive(registry->register_(org("b")));
  InMemoryConflictResolver resolver({.registry = registry, .max_conflicts = 2});
  resolver.add_conflict(conflict("c1"));
  resolver.add_conflict(conflict("c2"));
  drive(resolver.resolve("c2", "priority"));
  resolver.add_conflict(conflict("c3"));
  EXPECT_EQ(test::ids(drive(resolver.get_conflicts())), (std::vector<std::string>{"c1", "c3"}));
  EXPECT_FALSE(resolver.resolution_of("c2"));
  resolver.add_conflict(conflict("c4"));
  resolver.add_conflict(conflict("c5"));
  auto messages = test_support::messages_from(capture, "korvel.swarm.conflict.in_memory");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0],
            "swarm conflict store for namespace '__default__' is over max_conflicts=2; settled "
            "conflicts are being evicted oldest-first together with their resolution records, and "
            "are unrecoverable");
  EXPECT_NE(messages[1].find("holds 3 conflicts in namespace '__default__'"), std::string::npos);
  EXPECT_EQ(resolver.namespaces().at("__default__").size(), 4u);
}

TEST(ConflictStore, EvictsTheOldestSettledConflictBehindAnyNumberOfOpenOnes) {
  const int open = 500;
  InMemoryConflictResolver resolver({.max_conflicts = open + 2});
  for (int i = 0; i < open; ++i) resolver.add_conflict(conflict("o" + std::to_string(i)));
  resolver.add_conflict(conflict("s1"));
  resolver.add_conflict(conflict("s2"));
  for (const char* id : {"s2", "s1"}) {  // settled newest first
    drive(resolver.record_human_resolution(id, "a", "reviewer"));
    drive(resolver.resolve(id, "human"));
  }
  resolver.add_conflict(conflict("x"));
  auto kept = test::ids(drive(resolver.get_conflicts()));
  ASSERT_EQ(kept.size(), static_cast<std::size_t>(open + 2));
  EXPECT_EQ(kept[open], "s2");
  EXPECT_EQ(kept.back(), "x");
  EXPECT_FALSE(resolver.resolution_of("s1"));
  EXPECT_TRUE(resolver.resolution_of("s2"));
}

}  // namespace
}  // namespace korvel::swarm::conflict
