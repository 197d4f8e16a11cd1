#include "korvel/swarm/consensus/in_memory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "korvel/host/errors.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/swarm/consensus/strategies.hpp"
#include "korvel/swarm/consensus/strategies/tally.hpp"
#include "korvel/swarm/types/errors.hpp"
#include "support/log_records.hpp"
#include "swarm/support.hpp"

namespace korvel::swarm::consensus {
namespace {

using interfaces::ProposalPtr;
using interfaces::VotePtr;
using test::drive;
using types::ConsensusError;

ProposalPtr proposal(std::string id, Value metadata = Value::object()) {
  return std::make_shared<types::Proposal>(
      types::Proposal{.proposal_id = std::move(id), .metadata = std::move(metadata)});
}

VotePtr ballot(std::string org, std::string value, double confidence = 0.5,
               std::string proposal_id = "p") {
  return std::make_shared<types::Vote>(types::Vote{.proposal_id = std::move(proposal_id),
                                                   .organization_id = std::move(org),
                                                   .vote_value = std::move(value),
                                                   .confidence = confidence});
}

std::string message_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(ConsensusTally, TopRanksByWeightThenValue) {
  struct Case {
    std::vector<std::pair<std::string, double>> weights;
    std::string decision;
    bool reached;
  };
  const std::vector<Case> cases = {
      {{}, "", false},
      {{{"yes", 0.0}}, "yes", true},
      {{{"a", -1.0}}, "a", true},
      {{{"yes", 2.0}, {"no", 2.0}}, "tie", false},
      {{{"b", 3.0}, {"a", 3.0}, {"c", 5.0}}, "c", true},
      {{{"a", 2.0}, {"b", 1.0}, {"c", 1.0}}, "a", true},
      {{{"a", 1.0}, {"b", 1.0}, {"c", 1.0}}, "tie", false},
      {{{"x", 0.1 + 0.2}, {"y", 0.3}}, "x", true},
      {{{"tie", 4.0}, {"x", 1.0}}, "tie", true},
      {{{"n", std::nan("")}, {"m", 1.0}}, "m", true},
  };
  for (const auto& c : cases) {
    OrderedMap<std::string, double> tally;
    for (const auto& [v, w] : c.weights) tally.try_emplace(v, w);
    SCOPED_TRACE(c.decision);
    auto [decision, reached] = strategies::top(tally);
    EXPECT_EQ(decision, c.decision);
    EXPECT_EQ(reached, c.reached);
  }
}

ConsensusOutcome decide(interfaces::ConsensusStrategy& strategy, Value metadata,
                        std::vector<VotePtr> votes) {
  return drive(strategy.decide(proposal("p", std::move(metadata)), std::move(votes)));
}

TEST(ConsensusStrategies, PluralityAndTimeout) {
  strategies::MajorityVoteStrategy majority;
  auto m = decide(majority, Value::object(),
                  {ballot("a", "yes"), ballot("b", "no"), ballot("c", "yes")});
  EXPECT_EQ(m.decision, "yes");
  EXPECT_EQ(m.tally.dump(), R"({"yes":2.0,"no":1.0})");
  EXPECT_EQ(m.total_votes, 3);
  strategies::WeightedVoteStrategy weighted;
  EXPECT_EQ(decide(weighted, Value::object(),
                   {ballot("a", "x", 0.1), ballot("b", "x", 0.2), ballot("c", "y", 0.3)})
                .decision,
            "x");
  EXPECT_EQ(decide(weighted, Value::object(),
                   {ballot("a", "yes", 0.4), ballot("b", "yes", 0.4), ballot("c", "no", 0.8)})
                .decision,
            "tie");
  strategies::TimeoutStrategy timeout;
  std::vector<VotePtr> votes{ballot("a", "yes")};
  auto pending = decide(timeout, Value{{"deadline", 100}, {"now", 99.5}}, votes);
  EXPECT_EQ(pending.decision, "pending");
  EXPECT_FALSE(pending.reached);
  auto due = decide(timeout, Value{{"deadline", "100"}, {"now", 100}}, votes);
  EXPECT_EQ(due.decision, "yes");
  EXPECT_EQ(due.metadata, (Value{{"deadline", 100.0}}));
  EXPECT_EQ(decide(timeout, Value{{"deadline", 1.0}}, votes).decision, "yes");  // the wall clock
  EXPECT_EQ(message_of([&] {
              decide(timeout, Value{{"deadline", nullptr}}, votes);
            }),
            "timeout strategy requires metadata['deadline']");
  EXPECT_THROW(decide(timeout, Value{{"deadline", "soon"}}, votes), host::ValueError);
  EXPECT_THROW(decide(timeout, Value{{"deadline", "inf"}}, votes), host::ValueError);
}

TEST(ConsensusStrategies, RuleLeaderHumanAndConfidence) {
  strategies::RuleStrategy rule;
  auto none = decide(rule, Value::object(), {});
  EXPECT_EQ(none.decision, "no_quorum");
  EXPECT_EQ(none.metadata, (Value{{"quorum", 1}, {"threshold", 0.5}}));
  EXPECT_EQ(decide(rule, Value{{"quorum", 0}}, {}).decision, "no_quorum");
  auto at_threshold =
      decide(rule, Value::object(), {ballot("a", "approve"), ballot("b", "reject")});
  EXPECT_EQ(at_threshold.decision, "approve");
  EXPECT_EQ(at_threshold.metadata["ratio"], 0.5);
  EXPECT_EQ(decide(rule, Value{{"approve_value", "yes"}}, {ballot("a", "approve")}).decision,
            "rejected");
  EXPECT_EQ(decide(rule, Value{{"quorum", 2.9}}, {ballot("a", "approve")}).decision, "no_quorum");
  EXPECT_EQ(
      decide(rule, Value{{"quorum", "2"}}, {ballot("a", "approve"), ballot("b", "x")}).decision,
      "approve");
  EXPECT_THROW(decide(rule, Value{{"quorum", "two"}}, {}), host::ValueError);

  strategies::LeaderStrategy leader;
  EXPECT_EQ(message_of([&] {
              decide(leader, Value{{"leader_id", ""}}, {});
            }),
            "leader strategy requires metadata['leader_id']");
  auto waiting = decide(leader, Value{{"leader_id", "boss"}}, {ballot("a", "x")});
  EXPECT_EQ(waiting.decision, "pending_leader");
  EXPECT_EQ(waiting.total_votes, 1);
  EXPECT_EQ(decide(leader, Value{{"leader_id", "boss"}},
                   {ballot("boss", "x"), ballot("a", "y"), ballot("boss", "z")})
                .decision,
            "z");

  strategies::HumanStrategy human;
  EXPECT_EQ(decide(human, Value{{"human_decision", ""}}, {}).decision, "pending_human");
  auto decided = decide(human, Value{{"human_decision", "go"}}, {});
  EXPECT_TRUE(decided.reached);
  EXPECT_EQ(decided.metadata, (Value{{"decided_by", ""}}));

  strategies::ConfidenceStrategy confidence;
  EXPECT_TRUE(decide(confidence, Value::object(), {ballot("a", "yes", 0.7)}).reached);
  auto low = decide(confidence, Value::object(), {ballot("a", "yes", 0.69)});
  EXPECT_EQ(low.decision, "below_threshold");
  EXPECT_EQ(low.tally, (Value{{"yes", 0.69}}));
  EXPECT_EQ(decide(confidence, Value::object(),
                   {ballot("a", "yes", 0.9), ballot("b", "no", 0.8), ballot("c", "no", 0.8)})
                .decision,
            "yes");
  EXPECT_EQ(decide(confidence, Value::object(), {ballot("a", "x", 0.95), ballot("b", "y", 0.95)})
                .decision,
            "tie");
  auto parsed = decide(confidence, Value{{"threshold", "0.5"}}, {ballot("a", "yes", 0.6)});
  EXPECT_EQ(parsed.metadata, (Value{{"threshold", 0.5}}));
  EXPECT_TRUE(parsed.reached);
}

// The decision, the flag and the tally weights of `strategy` for `votes` in every order of the
// ballots: the one outcome, or a trace of the first order that differs.
struct Decided {
  std::string decision;
  bool reached = false;
  std::vector<std::pair<std::string, double>> tally;  // by vote value
};

bool same_weight(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

std::optional<Decided> every_order(interfaces::ConsensusStrategy& strategy, const Value& metadata,
                                   std::vector<VotePtr> votes) {
  std::sort(votes.begin(), votes.end(), [](const VotePtr& a, const VotePtr& b) {
    return a->organization_id < b->organization_id;
  });
  std::optional<Decided> first;
  do {
    auto outcome = decide(strategy, metadata, votes);
    Decided now{.decision = outcome.decision, .reached = outcome.reached};
    for (const auto& [value, weight] : outcome.tally.items()) {
      now.tally.emplace_back(value, weight.get<double>());
    }
    std::sort(now.tally.begin(), now.tally.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    if (!first) {
      first = now;
      continue;
    }
    bool same = now.decision == first->decision && now.reached == first->reached &&
                now.tally.size() == first->tally.size();
    for (std::size_t i = 0; same && i < now.tally.size(); ++i) {
      same = now.tally[i].first == first->tally[i].first &&
             same_weight(now.tally[i].second, first->tally[i].second);
    }
    if (!same) return std::nullopt;
  } while (std::next_permutation(
      votes.begin(), votes.end(),
      [](const VotePtr& a, const VotePtr& b) { return a->organization_id < b->organization_id; }));
  return first;
}

TEST(ConsensusStrategies, OneOutcomeForOneSetOfBallotsInEveryOrder) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  strategies::WeightedVoteStrategy weighted;
  strategies::ConfidenceStrategy confidence;
  struct Case {
    const char* name;
    interfaces::ConsensusStrategy* strategy;
    Value metadata;
    std::vector<VotePtr> votes;
    std::string decision;
    bool reached;
  };
  const std::vector<Case> cases = {
      // A running sum makes yes 0.6000000000000001 in this order and 0.6 in the other.
      {"weighted decimals",
       &weighted,
       Value::object(),
       {ballot("a", "yes", 0.1), ballot("b", "yes", 0.2), ballot("c", "yes", 0.3),
        ballot("d", "no", 0.6)},
       "tie",
       false},
      {"weighted with a negative ballot",
       &weighted,
       Value::object(),
       {ballot("a", "yes", 0.3), ballot("b", "yes", 0.4), ballot("c", "yes", -0.5),
        ballot("d", "no", 0.2)},
       "tie",
       false},
      {"weighted past the largest float and back",
       &weighted,
       Value::object(),
       {ballot("a", "x", 1e308), ballot("b", "x", 1e308), ballot("c", "x", -1e308),
        ballot("d", "y", 1.5e308)},
       "y",
       true},
      {"weighted infinities of both signs are no weight",
       &weighted,
       Value::object(),
       {ballot("a", "x", inf), ballot("b", "x", -inf), ballot("c", "y", 0.1)},
       "y",
       true},
      {"weighted NaN against NaN",
       &weighted,
       Value::object(),
       {ballot("a", "x", nan), ballot("b", "y", nan), ballot("c", "y", 1.0)},
       "tie",
       false},
      // Means of 0.20000000000000004 or 0.19999999999999998 for yes, by order, against 0.2;
      // the float nearest the exact mean is 0.2.
      {"confidence means",
       &confidence,
       Value{{"threshold", 0.1}},
       {ballot("a", "yes", 0.1), ballot("b", "yes", 0.2), ballot("c", "yes", 0.3),
        ballot("d", "no", 0.2)},
       "tie",
       false},
      // The rounded sum 2.0999999999999996 divided by 3 is 0.6999999999999998.
      {"confidence of equal ballots at the default threshold",
       &confidence,
       Value::object(),
       {ballot("a", "x", 0.7), ballot("b", "x", 0.7), ballot("c", "x", 0.7)},
       "x",
       true},
      // The rounded sum 2.4 divided by 6 is 0.39999999999999997; the exact mean rounds to 0.4.
      {"confidence mean at its threshold",
       &confidence,
       Value{{"threshold", 0.4}},
       {ballot("a", "x", 0.3), ballot("b", "x", 0.8), ballot("c", "x", 0.3), ballot("d", "x", 0.6),
        ballot("e", "x", 0.2), ballot("f", "x", 0.2)},
       "x",
       true},
      {"confidence NaN reaches no threshold",
       &confidence,
       Value{{"threshold", 0.1}},
       {ballot("a", "x", nan), ballot("b", "x", 0.9)},
       "below_threshold",
       false},
      {"confidence huge",
       &confidence,
       Value::object(),
       {ballot("a", "x", 1.7e308), ballot("b", "x", 1.7e308), ballot("c", "y", 1e308)},
       "x",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = every_order(*c.strategy, c.metadata, c.votes);
    ASSERT_TRUE(outcome.has_value()) << "the order of the ballots changed the outcome";
    EXPECT_EQ(outcome->decision, c.decision);
    EXPECT_EQ(outcome->reached, c.reached);
  }
}

TEST(ConsensusEngine, ProposeVoteAndDecide) {
  InMemoryConsensusEngine engine;
  auto first = proposal("p");
  EXPECT_EQ(drive(engine.propose(first)), "p");
  drive(engine.vote(ballot("a", "no")));
  drive(engine.vote(ballot("b", "yes")));
  drive(engine.vote(ballot("a", "yes")));  // replaces a's ballot, now last
  EXPECT_EQ(drive(engine.propose(proposal("p", Value{{"consensus_strategy", "leader"}}))), "p");
  auto outcome = drive(engine.get_result("p"));
  EXPECT_EQ(outcome.decision, "yes");
  EXPECT_EQ(outcome.total_votes, 2);
  first->metadata["consensus_strategy"] = types::ConsensusStrategyType::RULE.value();
  EXPECT_EQ(drive(engine.get_result("p")).strategy, "rule");
  first->metadata["consensus_strategy"] = "";
  EXPECT_EQ(message_of([&] { drive(engine.get_result("p")); }), "unknown consensus strategy: ");
  EXPECT_EQ(message_of([&] { drive(engine.vote(ballot("a", "x", 0.5, "q"))); }),
            "unknown proposal: q");
  EXPECT_EQ(message_of([&] { drive(engine.vote(ballot("", "x"))); }),
            "vote on p requires an organization_id");
  EXPECT_EQ(message_of([&] { drive(engine.vote(ballot("a", "x"), "other")); }),
            "unknown proposal: p");
  drive(engine.record_human_decision("p", "ship"));
  first->metadata["consensus_strategy"] = "human";
  EXPECT_EQ(drive(engine.get_result("p")).decision, "ship");
  EXPECT_EQ(first->metadata["decided_by"], "");
  EXPECT_EQ(message_of([&] { drive(engine.record_human_decision("zz", "x")); }),
            "unknown proposal: zz");
}

TEST(ConsensusEngine, EvictsDecidedProposalsOldestFirst) {
  logging::LogCapture capture;
  InMemoryConsensusEngine engine({.max_proposals = 2});
  drive(engine.propose(proposal("p1")));
  drive(engine.propose(proposal("p2")));
  drive(engine.vote(ballot("a", "yes", 0.5, "p2")));
  EXPECT_TRUE(drive(engine.get_result("p2")).reached);
  EXPECT_FALSE(drive(engine.get_result("p1")).reached);  // no ballots: not decided
  drive(engine.propose(proposal("p3")));
  auto ids = engine.namespaces().at("__default__");
  EXPECT_EQ(ids, (host::TextHashSet{"p1", "p3"}));
  EXPECT_EQ(message_of([&] { drive(engine.get_result("p2")); }), "unknown proposal: p2");
  drive(engine.propose(proposal("p4")));
  drive(engine.propose(proposal("p5")));
  auto messages = test_support::messages_from(capture, "korvel.swarm.consensus.in_memory");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[0].find("namespace '__default__' is over max_proposals=2"), std::string::npos);
  EXPECT_EQ(messages[1],
            "swarm consensus store holds 3 proposals in namespace '__default__', over "
            "max_proposals=2, and none of the excess has been decided \u2014 undecided proposals "
            "are never evicted, so the cap is not enforced while they are open");
  InMemoryConsensusEngine capped({.max_namespaces = 1});
  drive(capped.propose(proposal("p"), "t1"));
  drive(capped.propose(proposal("p")));
  EXPECT_THROW(drive(capped.propose(proposal("p"), "t2")), types::SwarmCapacityError);
}

class Fixed : public extensions::ConsensusStrategyExtension {
 public:
  std::string name() const override { return "majority_vote"; }
  async::Task<ConsensusOutcome> decide(ProposalPtr p, std::vector<VotePtr>) override {
    co_return ConsensusOutcome{.proposal_id = p->proposal_id, .decision = "fixed", .reached = true};
  }
};

TEST(ConsensusEngine, ExtensionsComeFirstAndAGivenMapReplacesTheBuiltIns) {
  auto registry = std::make_shared<extensions::OrganizationExtensionRegistry>();
  InMemoryConsensusEngine engine({.extensions = registry});
  drive(engine.propose(proposal("p")));
  EXPECT_EQ(drive(engine.get_result("p")).decision, "");
  registry->register_consensus(std::make_shared<Fixed>());
  EXPECT_EQ(drive(engine.get_result("p")).decision, "fixed");
  auto map = std::make_shared<StrategyMap>();
  map->insert_or_assign("mine", std::make_shared<strategies::HumanStrategy>());
  InMemoryConsensusEngine replaced({.strategies = map});
  drive(replaced.propose(proposal("p")));
  EXPECT_EQ(message_of([&] { drive(replaced.get_result("p")); }),
            "unknown consensus strategy: majority_vote");
}

}  // namespace
}  // namespace korvel::swarm::consensus
