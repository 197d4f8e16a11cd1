#include "korvel/runtime/reflection/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/handle.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/regex.hpp"
#include "korvel/runtime/reflection/analyzers/tool.hpp"
#include "korvel/runtime/reflection/history/manager.hpp"
#include "runtime/reflection/scripted_strategy.hpp"
#include "support/handled_cancel.hpp"

namespace korvel::runtime::reflection {
namespace {

using test_strategies::scripted;
using types::ReflectionChunk;
using types::ReflectionRequest;
using types::ReflectionResult;
using types::ReflectionResultPtr;
using types::ReflectionStatus;
using types::ReflectionType;

// Every store a runtime can be given, kept by the test to look into.
struct Stores {
  std::shared_ptr<registry::InMemoryReflectionRegistry> results =
      std::make_shared<registry::InMemoryReflectionRegistry>();
  std::shared_ptr<registry::InMemoryStrategyRegistry> strategies =
      std::make_shared<registry::InMemoryStrategyRegistry>();
  std::shared_ptr<registry::InMemoryAnalyzerRegistry> analyzers =
      std::make_shared<registry::InMemoryAnalyzerRegistry>();
  std::shared_ptr<history::InMemoryReflectionHistoryManager> history =
      std::make_shared<history::InMemoryReflectionHistoryManager>();
  std::shared_ptr<policies::InMemoryReflectionPolicyManager> policies =
      std::make_shared<policies::InMemoryReflectionPolicyManager>();

  ReflectionRuntimeOptions options() const {
    return {.reflection_registry = results,
            .strategy_registry = strategies,
            .analyzer_registry = analyzers,
            .history_manager = history,
            .policy_manager = policies};
  }
};

ReflectionRequest asked(std::string execution_id, ReflectionType type = ReflectionType::SELF,
                        std::optional<std::string> strategy = std::nullopt) {
  return {.execution_id = std::move(execution_id), .reflection_type = type, .strategy = strategy};
}

// A tool reflection on one failed call: the default analyzers find one issue.
ReflectionRequest failed_tool_call(std::string execution_id) {
  ReflectionRequest request = asked(std::move(execution_id), ReflectionType::TOOL);
  request.context = types::ReflectionContext{
      .tool_context = std::make_shared<const types::ToolContext>(types::ToolContext{
          .tool_calls = {{{"tool", "search"}}}, .tool_results = {{{"success", false}}}})};
  return request;
}

Value metrics(int active, int total, int success, int failed) {
  return Value{{"active_reflections", active},
               {"total_reflections", total},
               {"success_count", success},
               {"failed_count", failed}};
}

std::vector<std::string> ids_of(const std::vector<ReflectionResultPtr>& results) {
  std::vector<std::string> ids;
  for (const auto& result : results) ids.push_back(result->reflection_id);
  return ids;
}

bool is_uuid4(const std::string& text) {
  static const host::Regex uuid4(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return uuid4.fullmatch(text).has_value();
}

async::Task<std::vector<ReflectionChunk>> stream_of(ReflectionRuntime& runtime,
                                                    ReflectionRequest request) {
  std::vector<ReflectionChunk> chunks;
  auto stream = runtime.reflect_stream(std::move(request));
  while (auto chunk = co_await stream.next()) chunks.push_back(std::move(*chunk));
  co_return chunks;
}

TEST(ReflectionRuntime, RegistersItsDefaultsIntoTheRegistriesItUses) {
  ReflectionRuntime bare;
  EXPECT_EQ(bare.get_observability_metrics(), metrics(0, 0, 0, 0));
  EXPECT_TRUE(bare.list_reflections().empty());
  EXPECT_TRUE(async::run(bare.health_check()));

  Stores empty;
  const ReflectionRuntime fresh(empty.options());
  EXPECT_EQ(empty.strategies->list_names(), std::vector<std::string>{"single_pass"});
  EXPECT_EQ(
      empty.analyzers->list_names(),
      (std::vector<std::string>{"reasoning", "tool", "knowledge", "memory", "error", "chain"}));

  Stores filled;
  auto own_single_pass = scripted();
  auto own_tool = std::make_shared<analyzers::ToolAnalyzer>();
  filled.strategies->register_("single_pass", own_single_pass);
  filled.analyzers->register_("custom", std::make_shared<analyzers::ToolAnalyzer>());
  filled.analyzers->register_("tool", own_tool);
  const ReflectionRuntime over(filled.options());
  EXPECT_NE(filled.strategies->get("single_pass"), own_single_pass);
  EXPECT_NE(filled.analyzers->get("tool"), own_tool);
  EXPECT_EQ(filled.analyzers->list_names(),
            (std::vector<std::string>{"custom", "tool", "reasoning", "knowledge", "memory", "error",
                                      "chain"}));
}

TEST(ReflectionRuntime, FilesACompletedReflectionUnderAFreshId) {
  ReflectionRuntime runtime;
  const ReflectionResultPtr first = async::run(runtime.reflect(failed_tool_call("run-7")));
  const ReflectionResultPtr second = async::run(runtime.reflect(failed_tool_call("run-7")));

  EXPECT_EQ(first->status, ReflectionStatus::COMPLETED);
  EXPECT_EQ(first->execution_id, "run-7");
  EXPECT_EQ(first->reflection_type, ReflectionType::TOOL);
  EXPECT_EQ(first->issues.size(), 1u);
  EXPECT_EQ(first->improvements.size(), 1u);
  EXPECT_EQ(first->metrics.analyzers_run, 6);
  EXPECT_TRUE(is_uuid4(first->reflection_id)) << first->reflection_id;
  EXPECT_TRUE(is_uuid4(second->reflection_id)) << second->reflection_id;
  EXPECT_NE(first->reflection_id, second->reflection_id);
  EXPECT_EQ(runtime.get_reflection(first->reflection_id), first);
  EXPECT_EQ(runtime.list_reflections("run-7"), (std::vector<ReflectionResultPtr>{first, second}));
  EXPECT_EQ(runtime.get_observability_metrics(), metrics(0, 2, 2, 0));
}

TEST(ReflectionRuntime, RunsTheNamedStrategyElseSinglePass) {
  Stores stores;
  ReflectionRuntime watched(stores.options());
  // Registered after construction, both replace or join the defaults.
  auto mine = scripted({.name = "mine"});
  auto single_pass = scripted({.name = "single_pass"});
  stores.strategies->register_("mine", mine);
  stores.strategies->register_("single_pass", single_pass);
  struct Case {
    std::optional<std::string> strategy;
    int mine_runs;
    int single_pass_runs;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 0, 1}, {"", 0, 2}, {"multi_pass", 0, 3}, {"mine", 1, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.strategy.value_or("(absent)"));
    const auto result =
        async::run(watched.reflect(asked("run-7", ReflectionType::SELF, c.strategy)));
    EXPECT_EQ(result->status, ReflectionStatus::COMPLETED);
    EXPECT_EQ(result->metadata, Value::object());
    EXPECT_EQ(mine->runs, c.mine_runs);
    EXPECT_EQ(single_pass->runs, c.single_pass_runs);
  }
}

TEST(ReflectionRuntime, ThePolicyCancelsBeyondTheBudgetOrWithoutARuleAndFilesNothing) {
  ReflectionRuntime runtime;
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(async::run(runtime.reflect(asked("run-7")))->status, ReflectionStatus::COMPLETED);
  }
  const ReflectionResultPtr eleventh = async::run(runtime.reflect(asked("run-7")));
  EXPECT_EQ(*eleventh, (ReflectionResult{.execution_id = "run-7",
                                         .status = ReflectionStatus::CANCELLED,
                                         .summary = "Reflection cancelled by policy"}));
  EXPECT_EQ(runtime.get_observability_metrics(), metrics(0, 10, 10, 0));
  EXPECT_EQ(runtime.list_reflections("run-7").size(), 10u);
  EXPECT_EQ(runtime.list_reflections().size(), 10u);
  EXPECT_EQ(runtime.get_reflection(""), nullptr);
  EXPECT_EQ(async::run(runtime.reflect(asked("run-8")))->status, ReflectionStatus::COMPLETED);

  Stores ruled;
  ruled.policies = std::make_shared<policies::InMemoryReflectionPolicyManager>(
      std::make_shared<types::ReflectionPolicies>(types::ReflectionPolicies{
          .trigger_rules = {
              {.event = "tool_failed", .reflection_type = ReflectionType::TOOL},
              {.event = "off", .reflection_type = ReflectionType::SELF, .enabled = false}}}));
  ReflectionRuntime gated(ruled.options());
  auto single_pass = scripted();
  ruled.strategies->register_("single_pass", single_pass);
  EXPECT_EQ(async::run(gated.reflect(asked("run-7")))->status, ReflectionStatus::CANCELLED);
  EXPECT_EQ(single_pass->runs, 0);
  EXPECT_EQ(gated.get_observability_metrics(), metrics(0, 0, 0, 0));
  EXPECT_EQ(ruled.policies->get_reflection_count("run-7"), 0);
}

TEST(ReflectionRuntime, FailedReflectionsAreFiledAndCountedAgainstTheExecution) {
  Stores stores;
  ReflectionRuntime runtime(stores.options());
  stores.strategies->register_("broken", scripted({.fails_with = "strategy broke"}));
  const auto broken =
      async::run(runtime.reflect(asked("run-7", ReflectionType::SELF, std::string("broken"))));
  stores.strategies->register_("single_pass", nullptr);
  const auto without = async::run(runtime.reflect(asked("run-7", ReflectionType::ERROR)));

  EXPECT_EQ(broken->summary, "Pipeline failed: strategy broke");
  EXPECT_EQ(without->summary, "Pipeline failed: no reflection strategy to run");
  for (const auto& failed : {broken, without}) {
    EXPECT_EQ(failed->status, ReflectionStatus::FAILED);
    EXPECT_TRUE(is_uuid4(failed->reflection_id));
    EXPECT_EQ(runtime.get_reflection(failed->reflection_id), failed);
  }
  EXPECT_EQ(runtime.list_reflections("run-7"), (std::vector<ReflectionResultPtr>{broken, without}));
  EXPECT_EQ(stores.policies->get_reflection_count("run-7"), 2);
  EXPECT_EQ(runtime.get_observability_metrics(), metrics(0, 2, 0, 2));
}

TEST(ReflectionRuntime, StreamsOneCompletionChunkWhateverTheStatus) {
  Stores stores;
  stores.policies->get_policies()->max_reflections = 2;
  ReflectionRuntime runtime(stores.options());
  stores.strategies->register_("broken", scripted({.fails_with = "strategy broke"}));
  const std::vector<ReflectionRequest> requests = {
      failed_tool_call("run-7"), asked("run-7", ReflectionType::SELF, std::string("broken")),
      asked("run-7")};
  const std::vector<ReflectionStatus> statuses = {
      ReflectionStatus::COMPLETED, ReflectionStatus::FAILED, ReflectionStatus::CANCELLED};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(host::to_string(statuses[i]));
    const auto chunks = async::run(stream_of(runtime, requests[i]));
    ASSERT_EQ(chunks.size(), 1u);
    const ReflectionResultPtr filed = runtime.get_reflection(chunks[0].reflection_id);
    const std::string summary = filed ? filed->summary : "Reflection cancelled by policy";
    EXPECT_EQ(chunks[0], (ReflectionChunk{.event_type = "reflection.completed",
                                          .reflection_id = filed ? filed->reflection_id : "",
                                          .status = statuses[i],
                                          .summary = summary}));
  }
  EXPECT_EQ(runtime.get_observability_metrics(), metrics(0, 2, 1, 1));
}

TEST(ReflectionRuntime, ListsInRegistrationOrderOrOneExecutionByType) {
  ReflectionRuntime runtime;
  std::vector<std::string> ids;
  for (const auto& [execution, type] :
       std::vector<std::pair<std::string, ReflectionType>>{{"run-7", ReflectionType::TOOL},
                                                           {"run-7", ReflectionType::SELF},
                                                           {"run-8", ReflectionType::TOOL},
                                                           {"run-7", ReflectionType::TOOL}}) {
    ids.push_back(async::run(runtime.reflect(asked(execution, type)))->reflection_id);
  }
  struct Case {
    const char* label;
    std::optional<std::string> execution_id;
    std::optional<std::string> type;
    std::int64_t limit;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"everything", std::nullopt, std::nullopt, 100, ids},
      {"type ignored without execution", std::nullopt, "tool", 100, ids},
      {"unknown type ignored without execution", std::nullopt, "Tool", 100, ids},
      {"oldest first", std::nullopt, std::nullopt, 2, {ids[0], ids[1]}},
      {"limit 0", std::nullopt, std::nullopt, 0, {}},
      {"one execution's tool reflections", "run-7", "tool", 100, {ids[0], ids[3]}},
      {"empty type text is any", "run-7", "", 100, {ids[0], ids[1], ids[3]}},
      {"execution cut", "run-7", std::nullopt, 1, {ids[0]}},
      {"empty execution id is an id", "", std::nullopt, 100, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ids_of(runtime.list_reflections(c.execution_id, c.type, c.limit)), c.expected);
  }
  EXPECT_THROW(runtime.list_reflections("run-7", "Tool"), host::ValueError);
}

// Twelve overlapping reflections on one execution whose strategy sleeps: only as many as the
// budget allows may start, since all of them pass the gate before any is recorded.
async::Task<void> twelve_overlapping(ReflectionRuntime& runtime, Stores& stores) {
  std::vector<async::TaskHandle<ReflectionResultPtr>> running;
  for (int i = 0; i < 12; ++i) {
    running.push_back(
        async::spawn(runtime.reflect(asked("run-7", ReflectionType::SELF, std::string("slow")))));
  }
  running.push_back(async::spawn(runtime.reflect(asked("run-8", ReflectionType::SELF, "slow"))));
  co_await async::sleep(50);
  EXPECT_EQ(runtime.get_observability_metrics(), metrics(11, 11, 0, 0));
  std::vector<ReflectionStatus> statuses;
  for (auto& handle : running) statuses.push_back((co_await handle)->status);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), ReflectionStatus::COMPLETED), 11);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), ReflectionStatus::CANCELLED), 2);
  EXPECT_EQ(stores.policies->get_reflection_count("run-7"), 10);
  EXPECT_EQ(runtime.list_reflections("run-7").size(), 10u);
  const auto after = co_await runtime.reflect(asked("run-7", ReflectionType::SELF, "slow"));
  EXPECT_EQ(after->status, ReflectionStatus::CANCELLED);
}

TEST(ReflectionRuntimeBudget, CountsReflectionsStillInFlight) {
  Stores stores;
  ReflectionRuntime runtime(stores.options());
  stores.strategies->register_("slow", scripted({.sleep_ms = 100}));
  async::run(twelve_overlapping(runtime, stores), {.virtual_time = true});
  EXPECT_EQ(runtime.get_observability_metrics(), metrics(0, 11, 11, 0));
}

async::Task<void> cancelled_caller(ReflectionRuntime& runtime, Stores& stores) {
  auto handle =
      async::spawn(runtime.reflect(asked("run-7", ReflectionType::SELF, std::string("slow"))));
  co_await async::sleep(10);
  EXPECT_EQ(runtime.get_observability_metrics(), metrics(1, 1, 0, 0));
  handle.cancel();
  bool cancelled = false;
  try {
    co_await handle;
  } catch (const async::CancelledError&) {
    cancelled = true;
  }
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(runtime.get_observability_metrics(), metrics(0, 1, 0, 0));
  EXPECT_TRUE(runtime.list_reflections().empty());
  EXPECT_TRUE(runtime.list_reflections("run-7").empty());
  EXPECT_EQ(stores.policies->get_reflection_count("run-7"), 0);
  // Its place is free again: the budget of one admits the next reflection.
  const auto next = co_await runtime.reflect(asked("run-7"));
  EXPECT_EQ(next->status, ReflectionStatus::COMPLETED);
}

TEST(ReflectionRuntimeBudget, ACancelledCallerFreesItsPlaceAndFilesNothing) {
  Stores stores;
  stores.policies->get_policies()->max_reflections = 1;
  ReflectionRuntime runtime(stores.options());
  auto slow = scripted({.sleep_ms = 100});
  stores.strategies->register_("slow", slow);
  async::run(cancelled_caller(runtime, stores), {.virtual_time = true});
  EXPECT_EQ(slow->runs, 1);
  EXPECT_EQ(runtime.get_observability_metrics(), metrics(0, 2, 1, 0));
}

// A strategy that stopped a worker of its own failed like one that raises: its FAILED result is
// filed and counted, where a cancel of the caller (above) files and counts nothing.
TEST(ReflectionRuntime, AStrategysOwnCancelledErrorIsAFailedReflection) {
  // Whatever the caller handled before.
  for (const bool handled_before : {false, true}) {
    SCOPED_TRACE(handled_before ? "caller that handled a cancel before" : "fresh caller");
    Stores stores;
    ReflectionRuntime runtime(stores.options());
    stores.strategies->register_("own", scripted({.stops_own_worker = true}));
    const ReflectionResultPtr result = async::run(
        test_support::by_caller(handled_before, runtime.reflect(asked("run-7", ReflectionType::SELF,
                                                                      std::string("own")))),
        {.virtual_time = true});
    EXPECT_EQ(result->status, ReflectionStatus::FAILED);
    EXPECT_EQ(result->summary, "Pipeline failed: ");
    EXPECT_EQ(runtime.get_observability_metrics(), metrics(0, 1, 0, 1));
    EXPECT_EQ(ids_of(runtime.list_reflections("run-7")),
              (std::vector<std::string>{result->reflection_id}));
    EXPECT_EQ(stores.policies->get_reflection_count("run-7"), 1);
  }
}

}  // namespace
}  // namespace korvel::runtime::reflection
