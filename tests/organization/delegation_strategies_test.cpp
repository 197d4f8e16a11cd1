#include <gtest/gtest.h>

#include "korvel/async/gather.hpp"
#include "korvel/organization/delegation/in_memory.hpp"
#include "korvel/organization/delegation/strategies.hpp"
#include "organization/delegation_support.hpp"

namespace korvel::organization::delegation {
namespace {

using test::drive;
using test::Organization;
using types::DelegationRequest;
using types::DelegationResult;
using types::DelegationStatus;

// An executor that answers from a table by target and records every request it is given.
struct TableExecutor {
  std::map<std::string, DelegationStatus> statuses;
  std::vector<DelegationRequest> calls{};

  static async::Task<DelegationResult> answer(TableExecutor* self, DelegationRequest request) {
    self->calls.push_back(request);
    co_await async::sleep(10);
    const auto found = self->statuses.find(request.target_agent_id);
    const auto status = found == self->statuses.end() ? DelegationStatus::COMPLETED : found->second;
    co_return DelegationResult{
        .delegation_id = "inner",
        .status = status,
        .output = Value{{"output", request.target_agent_id + "<" +
                                       request.task_input.value("input", std::string()) + ">"}}};
  }
  interfaces::DelegationExecutor executor() {
    return [this](DelegationRequest request) { return answer(this, std::move(request)); };
  }
};

DelegationRequest with(Value metadata, std::int64_t max_retries = 3) {
  return DelegationRequest{.delegation_id = "d",
                           .target_agent_id = "t",
                           .task_input = Value{{"input", "start"}, {"keep", 1}},
                           .max_retries = max_retries,
                           .metadata = std::move(metadata)};
}

TEST(DelegationStrategies, SequentialChainsAnswersAndStopsAtTheFirstFailure) {
  TableExecutor table{.statuses = {{"b", DelegationStatus::FAILED}}};
  strategies::SequentialStrategy sequential;
  auto request = with(Value{{"targets", Value::array({"a", "b", "c"})}});
  auto result = drive(sequential.execute(request, table.executor()));
  ASSERT_EQ(table.calls.size(), 2u);
  EXPECT_EQ(table.calls[0].task_input, (Value{{"input", "start"}, {"keep", 1}}));
  EXPECT_EQ(table.calls[1].task_input, (Value{{"input", "a<start>"}, {"keep", 1}}));
  EXPECT_EQ(table.calls[1].target_agent_id, "b");
  EXPECT_EQ(result.status, DelegationStatus::FAILED);
  EXPECT_EQ(result.metadata["steps"],
            (Value::array({Value{{"target", "a"}, {"output", {{"output", "a<start>"}}}},
                           Value{{"target", "b"}, {"output", {{"output", "b<a<start>>"}}}}})));
  EXPECT_EQ(request.task_input, (Value{{"input", "start"}, {"keep", 1}}));

  for (const Value& targets : {Value(), Value::array()}) {
    TableExecutor one;
    auto single = drive(sequential.execute(with(Value{{"targets", targets}}), one.executor()));
    EXPECT_EQ(one.calls.size(), 1u);
    EXPECT_EQ(single.metadata["steps"].size(), 1u);
  }
}

TEST(DelegationStrategies, ParallelMergesEveryTarget) {
  TableExecutor table{.statuses = {{"b", DelegationStatus::CANCELLED}}};
  strategies::ParallelStrategy parallel;
  auto result = drive(
      parallel.execute(with(Value{{"targets", Value::array({"a", "b", "a"})}}), table.executor()));
  EXPECT_EQ(table.calls.size(), 3u);
  EXPECT_EQ(result.delegation_id, "d");
  EXPECT_EQ(result.status, DelegationStatus::FAILED);
  EXPECT_EQ(result.error, "failed targets: ['b']");
  EXPECT_EQ(
      result.output,
      (Value{{"results", {{"a", {{"output", "a<start>"}}}, {"b", {{"output", "b<start>"}}}}}}));
  EXPECT_EQ(result.metadata,
            (Value{{"targets", Value::array({"a", "b", "a"})}, {"failed", Value::array({"b"})}}));
  TableExecutor fine;
  auto all = drive(parallel.execute(with(Value::object()), fine.executor()));
  EXPECT_EQ(all.status, DelegationStatus::COMPLETED);
  EXPECT_FALSE(all.error.has_value());
  EXPECT_EQ(all.metadata["failed"], Value::array());
  EXPECT_EQ(all.duration_ms, 0.0);
}

TEST(DelegationStrategies, ParallelErrorCancelsAndAwaitsTheOtherRuns) {
  Organization org;
  auto slow = org.add({.agent_id = "s", .config = Value{{"loop", "slow"}}});
  org.add({.agent_id = "x", .config = Value{{"loop", "tool"}}});
  InMemoryDelegationEngine engine(org.options());
  EXPECT_THROW(
      drive(engine.delegate(DelegationRequest{
          .delegation_id = "p",
          .metadata = Value{{"strategy", "parallel"}, {"targets", Value::array({"s", "x"})}}})),
      host::RuntimeError);
  // The slow run was cancelled and awaited before the error left: its load is back to 0.
  EXPECT_EQ(slow->current_load, 0);
  EXPECT_EQ(org.slow->requests.size(), 1u);
}

TEST(DelegationStrategies, ConditionalChoosesABranch) {
  struct Case {
    std::string name;
    Value condition;
    Value task_input;
    std::optional<std::string> target;
    std::optional<std::string> error;
  };
  const std::string malformed = "conditional delegation: malformed 'condition' metadata";
  const std::string no_target = "conditional delegation: no target for branch";
  const std::vector<Case> cases = {
      {"absent", Value(), Value::object(), std::nullopt, malformed},
      {"a list", Value::array({"field"}), Value::object(), std::nullopt, malformed},
      {"no field", Value{{"then", "a"}}, Value::object(), std::nullopt, malformed},
      {"match", Value{{"field", "kind"}, {"equals", 1}, {"then", "a"}, {"else", "b"}},
       Value{{"kind", 1.0}}, "a", std::nullopt},
      {"no match", Value{{"field", "kind"}, {"equals", "x"}, {"then", "a"}, {"else", "b"}},
       Value::object(), "b", std::nullopt},
      {"null equals null", Value{{"field", "kind"}, {"then", "a"}}, Value::object(), "a",
       std::nullopt},
      {"empty branch", Value{{"field", "kind"}, {"then", ""}}, Value::object(), std::nullopt,
       no_target},
      {"missing branch", Value{{"field", "kind"}, {"equals", 2}, {"then", "a"}}, Value::object(),
       std::nullopt, no_target},
  };
  strategies::ConditionalStrategy conditional;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TableExecutor table;
    Value metadata = Value::object();
    if (!c.condition.is_null()) metadata["condition"] = c.condition;
    auto request = with(metadata);
    request.task_input = c.task_input;
    auto result = drive(conditional.execute(request, table.executor()));
    if (c.target) {
      ASSERT_EQ(table.calls.size(), 1u);
      auto expected = request;
      expected.target_agent_id = *c.target;
      EXPECT_EQ(table.calls[0], expected);
      EXPECT_EQ(result.delegation_id, "inner");  // the executor's result, unchanged
    } else {
      EXPECT_TRUE(table.calls.empty());
      EXPECT_EQ(result.status, DelegationStatus::FAILED);
      EXPECT_EQ(result.error, c.error);
      EXPECT_TRUE(result.output.empty());
    }
  }
}

TEST(DelegationStrategies, RetryAttemptsWithFixedWaits) {
  struct Case {
    std::string name;
    std::map<std::string, DelegationStatus> statuses;
    std::int64_t max_retries;
    Value backoff;
    std::size_t calls;
    double elapsed_ms;
  };
  const std::vector<Case> cases = {
      {"all fail", {{"t", DelegationStatus::FAILED}}, 3, 0.5, 4, 4 * 10 + 3 * 500},
      {"first completes", {}, 3, 0.5, 1, 10},
      {"text backoff", {{"t", DelegationStatus::FAILED}}, 1, "0.25", 2, 2 * 10 + 250},
      {"negative backoff", {{"t", DelegationStatus::FAILED}}, 2, -1, 3, 3 * 10},
      {"one attempt", {{"t", DelegationStatus::FAILED}}, 0, 5, 1, 10},
  };
  strategies::RetryStrategy retry;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TableExecutor table{.statuses = c.statuses};
    double elapsed = 0;
    auto result =
        drive([](strategies::RetryStrategy& strategy, TableExecutor& executor,
                 DelegationRequest request, double& elapsed) -> async::Task<DelegationResult> {
          const double start = async::current_loop().time();
          auto out = co_await strategy.execute(std::move(request), executor.executor());
          elapsed = async::current_loop().time() - start;
          co_return out;
        }(retry, table, with(Value{{"backoff", c.backoff}}, c.max_retries), elapsed));
    EXPECT_EQ(table.calls.size(), c.calls);
    for (std::size_t i = 0; i < table.calls.size(); ++i) {
      EXPECT_EQ(table.calls[i].retry_count, static_cast<std::int64_t>(i));
    }
    EXPECT_EQ(result.metadata["attempts"], static_cast<std::int64_t>(c.calls));
    EXPECT_DOUBLE_EQ(elapsed, c.elapsed_ms);
  }
  TableExecutor table;
  EXPECT_THROW(drive(retry.execute(with(Value{{"backoff", nullptr}}), table.executor())),
               TypeError);
  EXPECT_TRUE(table.calls.empty());
  auto none = drive(retry.execute(with(Value::object(), -1), table.executor()));
  EXPECT_EQ(none.status, DelegationStatus::FAILED);
  EXPECT_EQ(none.error, "retry delegation: max_retries is -1, at least one attempt is needed");
  EXPECT_TRUE(table.calls.empty());
}

// A loop that delegates to its own agent again, as an agent whose loop hands work back would.
class DelegatingLoop : public runtime::agent::AgentLoop {
 public:
  std::string name() const override { return "chat"; }
  async::Task<runtime::agent::AgentResult> execute(runtime::agent::AgentRequest request,
                                                   runtime::agent::AgentContext) override {
    ++runs;
    auto nested = co_await engine->delegate(
        DelegationRequest{.delegation_id = "again", .target_agent_id = "loopy"});
    errors.push_back(nested->error.value_or(""));
    co_return runtime::agent::AgentResult{.output = nested->error.value_or("done"),
                                          .name = request.name};
  }
  async::Generator<runtime::agent::AgentChunk> stream(runtime::agent::AgentRequest,
                                                      runtime::agent::AgentContext) override {
    co_return;
  }
  InMemoryDelegationEngine* engine = nullptr;
  int runs = 0;
  std::vector<std::string> errors{};
};

TEST(DelegationEngine, NestedDelegationsCountDeeperAndEnd) {
  auto loop = std::make_shared<DelegatingLoop>();
  auto runtime = std::make_shared<runtime::agent::AgentRuntime>(
      std::vector<std::shared_ptr<runtime::agent::AgentLoop>>{loop});
  InMemoryDelegationEngine engine({.agent_runtime = runtime, .max_depth = 3});
  loop->engine = &engine;
  auto result =
      drive(engine.delegate(DelegationRequest{.delegation_id = "top", .target_agent_id = "loopy"}));
  EXPECT_EQ(loop->runs, 3);
  EXPECT_EQ(result->status, DelegationStatus::COMPLETED);
  // The innermost run was refused at the limit; the ones above it completed.
  EXPECT_EQ(loop->errors, (std::vector<std::string>{"max delegation depth exceeded (3)", "", ""}));
}

TEST(DelegationEngine, KeepsAtMostTheRetainedFinishedDelegations) {
  Organization org;
  org.add({.agent_id = "w"});
  auto options = org.options();
  options.max_retained = 2;
  InMemoryDelegationEngine engine(options);
  for (const std::string id : {"d1", "d2", "d3"}) {
    drive(engine.delegate(DelegationRequest{.delegation_id = id, .target_agent_id = "w"}));
  }
  EXPECT_EQ(engine.retained(), 2u);
  EXPECT_EQ(drive(engine.retry("d1"))->error, "unknown delegation");
  EXPECT_EQ(drive(engine.retry("d2"))->status, DelegationStatus::COMPLETED);
  EXPECT_EQ(engine.stored_result("d1"), nullptr);
}

}  // namespace
}  // namespace korvel::organization::delegation
