#include "korvel/swarm/coordinator.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "korvel/host/errors.hpp"
#include "korvel/host/record.hpp"
#include "korvel/swarm/collaboration/in_memory.hpp"
#include "korvel/swarm/collaboration/strategies/result.hpp"
#include "swarm/support.hpp"

namespace korvel::swarm {
namespace {

using collaboration::CollaborationEngineOptions;
using collaboration::InMemoryCollaborationEngine;
using runtime::agent::AgentContext;
using runtime::agent::AgentResult;
using runtime::agent::AgentStatus;
using test::drive;
using types::CollaborationRequest;
using types::CollaborationResult;

// Stands in for peer-to-peer: answers the result the test scripted (or raises) and keeps the
// request it was given, so the engine's own bookkeeping still runs around it.
class ScriptedPeerToPeer : public interfaces::CollaborationStrategy {
 public:
  std::string status = "completed";
  Value output = Value::object();
  Value error;  // set into the result's metadata when not null
  bool raise = false;
  std::optional<CollaborationRequest> seen;

  std::string name() const override { return "peer_to_peer"; }
  async::Task<CollaborationResult> execute(CollaborationRequest request,
                                           collaboration::ParticipantExecutor,
                                           std::shared_ptr<types::CollaborationSession>) override {
    seen = request;
    if (raise) throw ValueError("strategy broke");
    CollaborationResult result = collaboration::strategies::done(request, output, status);
    if (!error.is_null()) result.metadata["error"] = error;
    co_return result;
  }
};

struct Scripted {
  std::shared_ptr<ScriptedPeerToPeer> strategy = std::make_shared<ScriptedPeerToPeer>();
  std::shared_ptr<InMemoryCollaborationEngine> engine;
  SwarmCoordinatorImpl coordinator;

  Scripted()
      : engine(std::make_shared<InMemoryCollaborationEngine>(CollaborationEngineOptions{
            .executor = [](std::string, Value) -> async::Task<Value> { co_return Value(); },
            .strategies = std::make_shared<collaboration::StrategyMap>(
                collaboration::StrategyMap{{"peer_to_peer", strategy}})})),
        coordinator(engine) {}

  AgentResult coordinate(AgentContext context = {.request_id = "r1"}) {
    return drive(coordinator.coordinate({"a", "b"}, "plan it", std::move(context)));
  }
};

// Each participant answers its output text, a cost of 0.25 and three token counts.
struct Participants {
  std::vector<std::pair<std::string, Value>> calls;
  static async::Task<Value> run(Participants* self, std::string participant, Value input) {
    self->calls.emplace_back(participant, input);
    co_return Value{
        {"output", participant + " says"},
        {"status", "completed"},
        {"cost", 0.25},
        {"usage", {{"prompt_tokens", 3}, {"completion_tokens", 2}, {"total_tokens", 5}}}};
  }
};

TEST(SwarmCoordinator, RunsOnePeerToPeerCollaborationAndAnswersOneLinePerParticipant) {
  Participants participants;
  auto engine = std::make_shared<InMemoryCollaborationEngine>(
      CollaborationEngineOptions{.executor = [&participants](std::string participant, Value input) {
        return Participants::run(&participants, std::move(participant), std::move(input));
      }});
  SwarmCoordinatorImpl coordinator(engine);
  EXPECT_EQ(coordinator.name(), "swarm");
  AgentResult result = drive(coordinator.coordinate(
      {"a", "b"}, "plan it", {.request_id = "r1", .metadata = {{"tenant", "acme"}}}));

  EXPECT_EQ(result.output, "a: a says\nb: b says");
  EXPECT_EQ(result.name, "swarm");
  EXPECT_EQ(result.type, "swarm");
  EXPECT_EQ(result.iterations, 1);
  EXPECT_TRUE(result.calls.empty());
  EXPECT_EQ(result.status, AgentStatus::COMPLETED);
  EXPECT_DOUBLE_EQ(result.cost, 0.5);
  EXPECT_EQ(result.usage,
            (runtime::agent::AgentUsage{
                .total_input_tokens = 6, .total_output_tokens = 4, .total_tokens = 10}));
  EXPECT_EQ(result.metadata.dump(),
            R"({"participants":["a","b"],"status":"completed","tenant":"acme"})");
  const auto& calls = participants.calls;
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].first, "a");
  EXPECT_EQ(calls[0].second.dump(),
            R"({"input":"plan it","_swarm_run_id":"r1","_swarm_tenant":"acme"})");
  EXPECT_EQ(drive(engine->get_status("r1", "acme")), "completed");
}

TEST(SwarmCoordinator, UsableStatusesCompleteAndAnErrorShowsOnlyWithoutContributions) {
  const Value contributions = {{"contributions", {{"a", {{"output", "x"}}}}}};
  struct Row {
    std::string status;
    Value output;
    Value error;
    AgentStatus expected;
    std::string text;
    std::string metadata;
  };
  const std::vector<Row> rows = {
      {"completed",
       {{"output", "done"}},
       nullptr,
       AgentStatus::COMPLETED,
       "done",
       R"({"participants":["a","b"],"status":"completed","tenant":null})"},
      {"partial", contributions, nullptr, AgentStatus::COMPLETED, "a: x",
       R"({"participants":["a","b"],"status":"partial","tenant":null})"},
      {"failed", Value::object(), "boom", AgentStatus::ERROR, "boom",
       R"({"participants":["a","b"],"status":"failed","tenant":null,"error":"boom"})"},
      {"failed", contributions, "boom", AgentStatus::ERROR, "a: x",
       R"({"participants":["a","b"],"status":"failed","tenant":null,"error":"boom"})"},
      {"cancelled", Value::object(), "", AgentStatus::ERROR, "{}",
       R"({"participants":["a","b"],"status":"cancelled","tenant":null})"},
      {"Completed",
       Value::object(),
       {{"code", 7}},
       AgentStatus::ERROR,
       "{'code': 7}",
       R"({"participants":["a","b"],"status":"Completed","tenant":null,"error":{"code":7}})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status + " " + row.error.dump());
    Scripted scripted;
    scripted.strategy->status = row.status;
    scripted.strategy->output = row.output;
    scripted.strategy->error = row.error;
    AgentResult result = scripted.coordinate();
    EXPECT_EQ(result.status, row.expected);
    EXPECT_EQ(result.output, row.text);
    EXPECT_EQ(result.metadata.dump(), row.metadata);
  }

  // A strategy that raises is a failed collaboration, answered as data.
  Scripted broken;
  broken.strategy->raise = true;
  AgentResult result = broken.coordinate();
  EXPECT_EQ(result.status, AgentStatus::ERROR);
  EXPECT_EQ(result.output, "strategy broke");
  EXPECT_EQ(result.metadata["error"], "strategy broke");
}

TEST(SwarmCoordinator, TakesTheRequestIdAndATextTenantFromTheContext) {
  struct Row {
    AgentContext context;
    std::string request_id;
    Value tenant;
  };
  const std::vector<Row> rows = {
      {{}, "swarm", nullptr},
      {{.request_id = ""}, "", nullptr},
      {{.request_id = "r9", .metadata = {{"tenant", "acme"}}}, "r9", "acme"},
      {{.request_id = "r9", .metadata = {{"tenant", ""}}}, "r9", ""},
      {{.request_id = "r9", .metadata = {{"tenant", 7}}}, "r9", nullptr},
      {{.request_id = "r9", .metadata = {{"tenant", nullptr}}}, "r9", nullptr},
      {{.request_id = "r9", .metadata = nullptr}, "r9", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(host::to_value(row.context).dump());
    Scripted scripted;
    AgentResult result = scripted.coordinate(row.context);
    ASSERT_TRUE(scripted.strategy->seen);
    const CollaborationRequest& sent = *scripted.strategy->seen;
    EXPECT_EQ(sent.request_id, row.request_id);
    EXPECT_EQ(sent.strategy, types::CollaborationStrategyType::PEER_TO_PEER);
    EXPECT_EQ(sent.participants, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(sent.task.dump(), R"({"input":"plan it"})");
    EXPECT_EQ(result.metadata["tenant"], row.tenant);
    // The engine kept the run under the tenant the coordinator passed.
    const interfaces::Tenant tenant =
        row.tenant.is_string() ? interfaces::Tenant(row.tenant.get<std::string>()) : std::nullopt;
    EXPECT_EQ(drive(scripted.engine->get_status(row.request_id, tenant)), "completed");
  }
  EXPECT_THROW(SwarmCoordinatorImpl(nullptr), TypeError);
}

TEST(SwarmSpend, SumsNumericCostsAndIntegerTokenCountsAtAnyDepth) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  struct Row {
    const char* name;
    Value output;
    double cost;
    std::int64_t input, output_tokens, total;
  };
  const std::vector<Row> rows = {
      {"nothing to count", {{"contributions", {{"a", {{"output", "x"}}}}}}, 0.0, 0, 0, 0},
      {"integer and float costs", {{"a", {{"cost", 2}}}, {"b", {{"cost", 0.25}}}}, 2.25, 0, 0, 0},
      {"costs that are no numbers",
       {{"a", {{"cost", true}}}, {"b", {{"cost", "0.5"}}}, {"c", {{"cost", nullptr}}}},
       0.0,
       0,
       0,
       0},
      {"maps under lists at any depth",
       {{"rounds", {Value::array({{{"cost", 1.5}}}), {{"deep", {{{"cost", 1}}}}}}}},
       2.5,
       0,
       0,
       0},
      {"the three token counts",
       {{"usage", {{"prompt_tokens", 4}, {"completion_tokens", 3}, {"total_tokens", 7}}}},
       0.0,
       4,
       3,
       7},
      {"token counts that are no integers",
       {{"usage", {{"prompt_tokens", 4.0}, {"completion_tokens", true}, {"total_tokens", "7"}}}},
       0.0,
       0,
       0,
       0},
      {"a usage entry that is no map",
       {{"usage", Value::array({{{"total_tokens", 7}}})}},
       0.0,
       0,
       0,
       0},
      {"a usage map is walked as a child too",
       {{"usage", {{"total_tokens", 7}, {"cost", 1}}}},
       1.0,
       0,
       0,
       7},
      {"equal maps count once each",
       {{"a", {{"cost", 1}, {"usage", {{"total_tokens", 2}}}}},
        {"b", {{"cost", 1}, {"usage", {{"total_tokens", 2}}}}}},
       2.0,
       0,
       0,
       4},
      {"counters stay inside their range",
       {{"a", {{"usage", {{"total_tokens", max}}}}},
        {"b", {{"usage", {{"total_tokens", 1}, {"prompt_tokens", std::uint64_t{1} << 63}}}}}},
       0.0,
       max,
       0,
       max},
      {"not a container", "text", 0.0, 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SwarmSpend spend = aggregate_spend(row.output);
    EXPECT_DOUBLE_EQ(spend.cost, row.cost);
    EXPECT_EQ(spend.usage, (runtime::agent::AgentUsage{.total_input_tokens = row.input,
                                                       .total_output_tokens = row.output_tokens,
                                                       .total_tokens = row.total}));
  }
}

TEST(SwarmRender, OneLinePerContributionElseTheOutputOrTheError) {
  struct Row {
    Value output;
    Value error;
    std::string text;
  };
  const std::vector<Row> rows = {
      {{{"contributions", {{"a", {{"output", "first"}}}, {"b", "second"}}}},
       nullptr,
       "a: first\nb: second"},
      {{{"contributions", {{"a", {{"status", "completed"}}}, {"b", 2.5}}}},
       nullptr,
       "a: None\nb: 2.5"},
      {{{"contributions", {{"a", {{"output", {1, true}}}}}}}, "lost", "a: [1, True]"},
      {{{"output", "own"}}, nullptr, "own"},
      {{{"contributions", Value::object()}, {"output", nullptr}}, nullptr, "None"},
      {{{"contributions", Value::array({"x"})}, {"output", "listed"}}, "ignored", "listed"},
      {{{"contributions", Value::object()}}, "boom", "boom"},
      {{{"other", 1}}, nullptr, "{'other': 1}"},
      {"plain text", nullptr, "plain text"},
      {Value::object(), "", "{}"},
      {Value::object(), false, "{}"},
      {Value::object(), 0, "{}"},
      {Value::object(), 3, "3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.output.dump() + " / " + row.error.dump());
    EXPECT_EQ(render_output(row.output, row.error), row.text);
  }
}

}  // namespace
}  // namespace korvel::swarm
