#include <gtest/gtest.h>

#include <map>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/swarm/collaboration/strategies/blackboard.hpp"
#include "korvel/swarm/collaboration/strategies/federated.hpp"
#include "korvel/swarm/collaboration/strategies/hierarchical.hpp"
#include "korvel/swarm/collaboration/strategies/hub_and_spoke.hpp"
#include "korvel/swarm/collaboration/strategies/marketplace.hpp"
#include "korvel/swarm/collaboration/strategies/peer_to_peer.hpp"
#include "korvel/swarm/collaboration/strategies/result.hpp"
#include "korvel/swarm/collaboration/strategies/swarm.hpp"
#include "swarm/support.hpp"

namespace korvel::swarm::collaboration::strategies {
namespace {

using test::drive;
using types::CollaborationRequest;
using types::CollaborationStrategyType;

// Records every run; a participant in `slow` finishes after the others, one named "boom" fails.
struct Recorder {
  struct Run {
    std::string participant;
    Value input;
  };
  std::vector<Run> runs;
  std::vector<std::string> finished;
  int cancelled = 0;

  static async::Task<Value> run(Recorder* self, std::string participant, Value input) {
    self->runs.push_back({participant, input});
    std::size_t index = self->runs.size();
    try {
      co_await async::sleep(participant == "slow" ? 50.0 : 10.0);
    } catch (const async::CancelledError&) {
      ++self->cancelled;
      throw;
    }
    if (participant == "boom") throw ValueError("boom failed");
    self->finished.push_back(participant);
    co_return Value{{"by", participant}, {"run", index}};
  }
  ParticipantExecutor executor() {
    return [this](std::string participant, Value input) {
      return run(this, std::move(participant), std::move(input));
    };
  }
};

CollaborationRequest request(
    std::vector<std::string> participants, Value metadata = nullptr,
    CollaborationStrategyType strategy = CollaborationStrategyType::PEER_TO_PEER) {
  return CollaborationRequest{.request_id = "r1",
                              .strategy = strategy,
                              .participants = std::move(participants),
                              .task = {{"input", "plan"}},
                              .metadata = metadata.is_null() ? Value::object() : metadata};
}

TEST(CollaborationResultBuilder, CarriesTheRequestAndItsStrategyText) {
  auto r = request({"a", "b"}, nullptr, CollaborationStrategyType::HUB_AND_SPOKE);
  auto result = done(r, Value::object());
  EXPECT_EQ(result.request_id, "r1");
  EXPECT_EQ(result.status, "completed");
  EXPECT_EQ(result.output, Value::object());
  EXPECT_EQ(result.participants, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(result.metadata, (Value{{"strategy", "hub_and_spoke"}}));
  EXPECT_EQ(done(r, Value::object(), "partial").status, "partial");
  r.strategy = CollaborationStrategyType("my_extension");
  EXPECT_EQ(done(r, Value::object()).metadata["strategy"], "my_extension");

  CollaborationContext context;
  EXPECT_EQ(context, (CollaborationContext{.request_id = "",
                                           .participants = {},
                                           .strategy = "peer_to_peer",
                                           .metadata = Value::object()}));
}

TEST(PeerToPeer, PairsOutputsWithParticipantsByPosition) {
  Recorder recorder;
  PeerToPeerStrategy peers;
  EXPECT_EQ(peers.name(), "peer_to_peer");
  EXPECT_EQ(drive(peers.execute(request({}), recorder.executor(), nullptr)).output,
            (Value{{"contributions", Value::object()}}));
  EXPECT_TRUE(recorder.runs.empty());

  auto result = drive(peers.execute(request({"slow", "q", "slow"}), recorder.executor(), nullptr));
  EXPECT_EQ(recorder.finished, (std::vector<std::string>{"q", "slow", "slow"}));
  const Value& contributions = result.output["contributions"];
  ASSERT_EQ(contributions.size(), 2u);
  EXPECT_EQ(contributions.begin().key(), "slow");  // first place, last output
  EXPECT_EQ(contributions["slow"]["run"], 3);
  EXPECT_EQ(contributions["q"]["run"], 2);
  for (const auto& run : recorder.runs) EXPECT_EQ(run.input, (Value{{"input", "plan"}}));
  EXPECT_EQ(result.status, "completed");
}

TEST(PeerToPeer, AFailingRunCancelsTheOthersBeforeItsErrorEndsTheStep) {
  Recorder recorder;
  PeerToPeerStrategy peers;
  EXPECT_THROW(
      drive(peers.execute(request({"slow", "boom", "slow"}), recorder.executor(), nullptr)),
      ValueError);
  EXPECT_EQ(recorder.runs.size(), 3u);
  EXPECT_EQ(recorder.cancelled, 2);
  EXPECT_TRUE(recorder.finished.empty());
}

TEST(HubAndSpoke, RunsTheSpokesThenTheHubWithTheirOutputs) {
  struct Row {
    const char* name;
    std::vector<std::string> participants;
    Value metadata;
    std::vector<std::string> order;  // participants in run order; the hub last
    std::vector<std::string> spokes;
  };
  const Row rows[] = {
      {"no participants", {}, {{"hub", "x"}}, {}, {}},
      {"one participant is the hub", {"p"}, nullptr, {"p"}, {}},
      {"named hub outside the list", {"p", "q"}, {{"hub", "x"}}, {"p", "q", "x"}, {"p", "q"}},
      {"empty name: the first", {"p", "q"}, {{"hub", ""}}, {"q", "p"}, {"q"}},
      {"null name: the first", {"p", "q"}, {{"hub", nullptr}}, {"q", "p"}, {"q"}},
      {"hub listed twice runs once", {"h", "s", "h"}, nullptr, {"s", "h"}, {"s"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Recorder recorder;
    auto r = request(row.participants, row.metadata, CollaborationStrategyType::HUB_AND_SPOKE);
    r.task["spoke_outputs"] = "from the task";
    auto result = drive(HubAndSpokeStrategy().execute(r, recorder.executor(), nullptr));
    ASSERT_EQ(recorder.runs.size(), row.order.size());
    std::vector<std::string> spokes;
    for (auto it = result.output["spokes"].begin(); it != result.output["spokes"].end(); ++it) {
      spokes.push_back(it.key());
    }
    EXPECT_EQ(spokes, row.spokes);
    EXPECT_EQ(result.participants, row.participants);
    if (row.order.empty()) {
      EXPECT_EQ(result.output, (Value{{"hub", Value::object()}, {"spokes", Value::object()}}));
      continue;
    }
    for (std::size_t i = 0; i + 1 < row.order.size(); ++i) {
      EXPECT_EQ(recorder.runs[i].participant, row.order[i]);
      EXPECT_EQ(recorder.runs[i].input["spoke_outputs"], "from the task");
    }
    const auto& hub_run = recorder.runs.back();
    EXPECT_EQ(hub_run.participant, row.order.back());
    EXPECT_EQ(hub_run.input["spoke_outputs"], result.output["spokes"]);
    EXPECT_EQ(hub_run.input.begin().key(), "input");
    EXPECT_EQ(result.output["hub"]["by"], row.order.back());
  }
}

TEST(HubAndSpoke, AFailingSpokeStopsTheRunBeforeTheHub) {
  Recorder recorder;
  auto r = request({"h", "boom", "slow"}, nullptr, CollaborationStrategyType::HUB_AND_SPOKE);
  EXPECT_THROW(drive(HubAndSpokeStrategy().execute(r, recorder.executor(), nullptr)), ValueError);
  EXPECT_EQ(recorder.runs.size(), 2u);  // the hub never ran
  EXPECT_EQ(recorder.cancelled, 1);

  auto numbered = request({"p"}, {{"hub", 7}}, CollaborationStrategyType::HUB_AND_SPOKE);
  EXPECT_THROW(drive(HubAndSpokeStrategy().execute(numbered, recorder.executor(), nullptr)),
               TypeError);
}

std::vector<std::string> keys(const Value& map) {
  std::vector<std::string> out;
  for (auto it = map.begin(); it != map.end(); ++it) out.push_back(it.key());
  return out;
}

TEST(Hierarchical, RunsLevelByLevelEachSeeingTheOneBelow) {
  struct Row {
    const char* name;
    std::vector<std::string> participants;
    Value levels;
    std::vector<std::vector<std::string>> tiers;  // the keys of each tier
  };
  const Row rows[] = {
      {"default level", {"p", "q"}, nullptr, {{"p", "q"}}},
      {"empty levels: the default", {"p"}, Value::array(), {{"p"}}},
      {"no participants", {}, nullptr, {{}}},
      {"two levels",
       {"x"},
       Value::array({Value::array({"a", "b"}), Value::array({"c"})}),
       {{"a", "b"}, {"c"}}},
      {"an empty level between",
       {},
       Value::array({Value::array({"a"}), Value::array(), Value::array({"b"})}),
       {{"a"}, {}, {"b"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Recorder recorder;
    auto r = request(row.participants,
                     row.levels.is_null() ? Value::object() : Value{{"levels", row.levels}},
                     CollaborationStrategyType::HIERARCHICAL);
    auto result = drive(HierarchicalStrategy().execute(r, recorder.executor(), nullptr));
    const Value& tiers = result.output["tiers"];
    ASSERT_EQ(tiers.size(), row.tiers.size());
    for (std::size_t i = 0; i < row.tiers.size(); ++i) EXPECT_EQ(keys(tiers[i]), row.tiers[i]);
    EXPECT_EQ(result.output["root"], tiers.back());
    // Each run saw the tier just below it (the first level an empty map).
    std::size_t run = 0;
    for (std::size_t i = 0; i < row.tiers.size(); ++i) {
      for (std::size_t j = 0; j < row.tiers[i].size(); ++j, ++run) {
        EXPECT_EQ(recorder.runs[run].input["children"], i == 0 ? Value::object() : tiers[i - 1]);
        EXPECT_EQ(recorder.runs[run].input["input"], "plan");
      }
    }
    EXPECT_EQ(run, recorder.runs.size());
  }
}

TEST(Hierarchical, RefusesLevelsThatAreNotListsOfIdsBeforeAnyRun) {
  for (Value levels : {Value("ab"), Value{{"a", 1}}, Value(3), Value::array({"a"}),
                       Value::array({Value::array({1})})}) {
    SCOPED_TRACE(levels.dump());
    Recorder recorder;
    auto r = request({"p"}, {{"levels", levels}}, CollaborationStrategyType::HIERARCHICAL);
    EXPECT_THROW(drive(HierarchicalStrategy().execute(r, recorder.executor(), nullptr)), TypeError);
    EXPECT_TRUE(recorder.runs.empty());
  }
  Recorder recorder;
  auto failing =
      request({}, {{"levels", Value::array({Value::array({"a"}), Value::array({"boom", "slow"})})}},
              CollaborationStrategyType::HIERARCHICAL);
  EXPECT_THROW(drive(HierarchicalStrategy().execute(failing, recorder.executor(), nullptr)),
               ValueError);
  EXPECT_EQ(recorder.cancelled, 1);
}

TEST(SwarmRounds, RunsEveryParticipantInEachRound) {
  struct Row {
    const char* name;
    Value metadata;
    std::size_t rounds;
  };
  const Row rows[] = {
      {"default three", Value::object(), 3}, {"integer", {{"max_rounds", 2}}, 2},
      {"text", {{"max_rounds", " 2 "}}, 2},  {"float cut", {{"max_rounds", 2.9}}, 2},
      {"true", {{"max_rounds", true}}, 1},   {"zero", {{"max_rounds", 0}}, 0},
      {"negative", {{"max_rounds", -4}}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Recorder recorder;
    auto r = request({"p", "q", "p"}, row.metadata, CollaborationStrategyType::SWARM);
    auto result = drive(SwarmStrategy().execute(r, recorder.executor(), nullptr));
    const Value& rounds = result.output["rounds"];
    ASSERT_EQ(rounds.size(), row.rounds);
    EXPECT_EQ(recorder.runs.size(), 3 * row.rounds);
    EXPECT_EQ(result.output["final"], row.rounds ? rounds.back() : Value::object());
    for (std::size_t i = 0; i < row.rounds; ++i) {
      EXPECT_EQ(keys(rounds[i]), (std::vector<std::string>{"p", "q"}));
      EXPECT_EQ(rounds[i]["p"]["run"], 3 * i + 3);  // the last listing's output
      EXPECT_EQ(recorder.runs[3 * i].input["shared"], i == 0 ? Value::object() : rounds[i - 1]);
    }
  }
  Recorder recorder;
  auto nobody = drive(SwarmStrategy().execute(
      request({}, nullptr, CollaborationStrategyType::SWARM), recorder.executor(), nullptr));
  EXPECT_EQ(nobody.output["rounds"],
            Value::array({Value::object(), Value::object(), Value::object()}));
  EXPECT_EQ(nobody.output["final"], Value::object());
}

TEST(SwarmRounds, RefusesARoundCountItCannotRead) {
  Recorder recorder;
  for (Value rounds : {Value(nullptr), Value("two"), Value::array()}) {
    SCOPED_TRACE(rounds.dump());
    auto r = request({"p"}, {{"max_rounds", rounds}}, CollaborationStrategyType::SWARM);
    EXPECT_ANY_THROW(drive(SwarmStrategy().execute(r, recorder.executor(), nullptr)));
  }
  EXPECT_THROW(drive(SwarmStrategy().execute(
                   request({"p"}, {{"max_rounds", "two"}}, CollaborationStrategyType::SWARM),
                   recorder.executor(), nullptr)),
               ValueError);
  EXPECT_THROW(drive(SwarmStrategy().execute(
                   request({"p"}, {{"max_rounds", nullptr}}, CollaborationStrategyType::SWARM),
                   recorder.executor(), nullptr)),
               TypeError);
  EXPECT_TRUE(recorder.runs.empty());
}

TEST(Federated, GivesEachParticipantItsShare) {
  struct Row {
    const char* name;
    std::vector<std::string> participants;
    Value metadata;
    Value items;  // the task's "items"; null: none
    std::vector<Value> inputs;
  };
  const Value task = {{"input", "plan"}};
  auto with_items = [&](Value items) {
    Value t = task;
    t["items"] = std::move(items);
    return t;
  };
  const Row rows[] = {
      {"explicit share and the whole task",
       {"a", "b"},
       {{"partitions", {{"a", {{"x", 1}}}}}},
       Value::array({1, 2}),
       {{{"x", 1}}, with_items(Value::array({1, 2}))}},
      {"unknown partition key ignored", {"a"}, {{"partitions", {{"c", 1}}}}, nullptr, {task}},
      {"partitions not a map: dealt",
       {"a", "b"},
       {{"partitions", Value::array()}},
       Value::array({1, 2, 3, 4, 5}),
       {with_items(Value::array({1, 3, 5})), with_items(Value::array({2, 4}))}},
      {"more participants than items",
       {"a", "b", "c"},
       Value::object(),
       Value::array({1}),
       {with_items(Value::array({1})), with_items(Value::array()), with_items(Value::array())}},
      {"items not a list: the whole task", {"a"}, Value::object(), "abc", {with_items("abc")}},
      {"no participants", {}, Value::object(), Value::array({1}), {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Recorder recorder;
    auto r = request(row.participants, row.metadata, CollaborationStrategyType::FEDERATED);
    if (!row.items.is_null()) r.task["items"] = row.items;
    auto result = drive(FederatedStrategy().execute(r, recorder.executor(), nullptr));
    ASSERT_EQ(recorder.runs.size(), row.inputs.size());
    for (std::size_t i = 0; i < row.inputs.size(); ++i) {
      EXPECT_EQ(recorder.runs[i].participant, row.participants[i]);
      EXPECT_EQ(recorder.runs[i].input, row.inputs[i]);
    }
    EXPECT_EQ(keys(result.output["partitions"]), row.participants);
  }
}

TEST(Federated, RefusesAParticipantListedTwiceBeforeAnyRun) {
  Recorder recorder;
  auto r = request({"a", "b", "a"}, nullptr, CollaborationStrategyType::FEDERATED);
  r.task["items"] = Value::array({1, 2, 3});
  try {
    drive(FederatedStrategy().execute(r, recorder.executor(), nullptr));
    ADD_FAILURE() << "no error";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "a federated collaboration lists participant 'a' more than once");
  }
  EXPECT_TRUE(recorder.runs.empty());
}

// Turns that report done when their participant is named in `finishers`.
struct BoardTurns {
  std::vector<std::string> finishers;
  std::vector<std::pair<std::string, Value>> seen;  // participant, the board it saw
  static async::Task<Value> turn(BoardTurns* self, std::string participant, Value input) {
    self->seen.emplace_back(participant, input["blackboard"]);
    bool finish = std::find(self->finishers.begin(), self->finishers.end(), participant) !=
                  self->finishers.end();
    co_return Value{{"by", participant}, {"done", finish}};
  }
  ParticipantExecutor executor() {
    return
        [this](std::string p, Value input) { return turn(this, std::move(p), std::move(input)); };
  }
};

TEST(Blackboard, TurnsAddToOneBoardUntilSomeoneIsDone) {
  BoardTurns turns;
  auto session = std::make_shared<types::CollaborationSession>();
  auto r = request({"a", "b"}, {{"max_rounds", "2"}}, CollaborationStrategyType::BLACKBOARD);
  r.task["blackboard"] = "the task's own";
  auto result = drive(BlackboardStrategy().execute(r, turns.executor(), session));
  std::vector<std::string> order;
  for (const Value& entry : result.output["blackboard"]) {
    order.push_back(entry["participant"].get<std::string>() + "/" + entry["round"].dump());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"a/0", "b/0", "a/1", "b/1"}));
  EXPECT_EQ(result.output["converged"], false);
  ASSERT_EQ(turns.seen.size(), 4u);
  EXPECT_EQ(turns.seen[0].second, Value::array());
  EXPECT_EQ(turns.seen[1].second, Value::array({result.output["blackboard"][0]}));
  EXPECT_EQ(session->shared_context["blackboard"], result.output["blackboard"]);

  // A later run on the same session sees the earlier entries; "c" ends it in its first turn.
  BoardTurns finishing{.finishers = {"c"}};
  auto again = request({"c", "d", "e"}, nullptr, CollaborationStrategyType::BLACKBOARD);
  auto second = drive(BlackboardStrategy().execute(again, finishing.executor(), session));
  EXPECT_EQ(finishing.seen.size(), 1u);
  EXPECT_EQ(finishing.seen[0].second.size(), 4u);
  EXPECT_EQ(second.output["blackboard"].size(), 5u);
  EXPECT_EQ(second.output["converged"], true);

  for (Value rounds : {Value(0), Value(-2)}) {
    BoardTurns none;
    auto fresh = std::make_shared<types::CollaborationSession>();
    auto idle = request({"a"}, {{"max_rounds", rounds}}, CollaborationStrategyType::BLACKBOARD);
    auto out = drive(BlackboardStrategy().execute(idle, none.executor(), fresh));
    EXPECT_TRUE(none.seen.empty());
    EXPECT_EQ(out.output, (Value{{"blackboard", Value::array()}, {"converged", false}}));
  }
  auto fresh = std::make_shared<types::CollaborationSession>();
  auto bad = request({"a"}, {{"max_rounds", "2.5"}}, CollaborationStrategyType::BLACKBOARD);
  EXPECT_THROW(drive(BlackboardStrategy().execute(bad, turns.executor(), fresh)), ValueError);
  EXPECT_EQ(fresh->shared_context["blackboard"], Value::array());  // made before the check
}

// Bids with the confidence given per participant (absent: no "confidence" key).
struct Bidders {
  std::map<std::string, Value> confidence;
  std::vector<std::pair<std::string, Value>> calls;
  static async::Task<Value> call(Bidders* self, std::string participant, Value input) {
    self->calls.emplace_back(participant, input);
    if (input.contains("phase") && input["phase"] == "bid") {
      auto found = self->confidence.find(participant);
      if (found == self->confidence.end()) co_return Value::object();
      co_return Value{{"confidence", found->second}};
    }
    co_return Value{{"executed_by", participant}};
  }
  ParticipantExecutor executor() {
    return
        [this](std::string p, Value input) { return call(this, std::move(p), std::move(input)); };
  }
};

TEST(Marketplace, TheHighestBidExecutesTheTaskAlone) {
  struct Row {
    const char* name;
    std::vector<std::string> participants;
    std::map<std::string, Value> confidence;
    const char* winner;
  };
  const Row rows[] = {
      {"higher wins", {"a", "b"}, {{"a", 0.7}, {"b", 0.9}}, "b"},
      {"tie to the first id", {"b", "a"}, {{"a", 0.8}, {"b", 0.8}}, "a"},
      {"absent counts 0.5", {"a", "b"}, {{"b", 0.4}}, "a"},
      {"text and true", {"a", "b"}, {{"a", "0.95"}, {"b", true}}, "b"},
      {"no range", {"a", "b"}, {{"a", 5}, {"b", 0.9}}, "a"},
      {"one participant", {"solo"}, {}, "solo"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bidders bidders{.confidence = row.confidence};
    auto r = request(row.participants, nullptr, CollaborationStrategyType::MARKETPLACE);
    r.task["phase"] = "the task's";
    auto result = drive(MarketplaceStrategy().execute(r, bidders.executor(), nullptr));
    EXPECT_EQ(result.output["winner"], row.winner);
    EXPECT_EQ(result.output["output"], (Value{{"executed_by", row.winner}}));
    EXPECT_EQ(keys(result.output["bids"]), row.participants);
    ASSERT_EQ(bidders.calls.size(), row.participants.size() + 1);
    for (std::size_t i = 0; i < row.participants.size(); ++i) {
      EXPECT_EQ(bidders.calls[i].second["phase"], "bid");
    }
    EXPECT_EQ(bidders.calls.back().first, row.winner);
    EXPECT_EQ(bidders.calls.back().second, r.task);
  }
  EXPECT_EQ(drive(MarketplaceStrategy().execute(request({}), Bidders().executor(), nullptr)).output,
            (Value{{"winner", ""}, {"output", Value::object()}, {"bids", Value::object()}}));
}

TEST(Marketplace, AnUnreadableConfidenceStopsTheRunBeforeExecution) {
  for (Value confidence : {Value("high"), Value(nullptr)}) {
    SCOPED_TRACE(confidence.dump());
    Bidders bidders{.confidence = {{"a", confidence}}};
    auto r = request({"a", "b"}, nullptr, CollaborationStrategyType::MARKETPLACE);
    EXPECT_ANY_THROW(drive(MarketplaceStrategy().execute(r, bidders.executor(), nullptr)));
    EXPECT_EQ(bidders.calls.size(), 2u);  // the bids only
  }
}

}  // namespace
}  // namespace korvel::swarm::collaboration::strategies
