// The reflection gate and the per-execution summary, each beside a floor that does the same
// bare work on standard containers: the gate's count look-up and rule walk, and the summary's
// walk over the results with the map it answers. Then the chain analysis of long step lists,
// whose time must grow linearly with the steps, and one whole reflection through the facade.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/host/enum.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/reflection/analyzers/chain.hpp"
#include "korvel/runtime/reflection/history/manager.hpp"
#include "korvel/runtime/reflection/policies/manager.hpp"
#include "korvel/runtime/reflection/runtime.hpp"

namespace {

namespace rt = korvel::runtime::reflection::types;
using rt::ReflectionType;

constexpr ReflectionType kAsked = ReflectionType::MULTI_STEP;

// Ten enabled rules; only the last names the asked type, so the walk goes through all ten.
std::vector<rt::TriggerRule> ten_rules() {
  std::vector<rt::TriggerRule> rules;
  for (int i = 0; i < 9; ++i) {
    rules.push_back({.event = "e" + std::to_string(i),
                     .reflection_type = korvel::members<ReflectionType>()[i % 8]});
  }
  rules.push_back({.event = "last", .reflection_type = kAsked});
  return rules;
}

// Executions already counted, so the asked id is one among many.
std::vector<std::string> execution_ids() {
  std::vector<std::string> ids;
  for (int i = 0; i < 1000; ++i) ids.push_back("execution-" + std::to_string(i));
  return ids;
}

void BM_ReflectionGate(benchmark::State& state) {
  korvel::runtime::reflection::policies::InMemoryReflectionPolicyManager gate(
      std::make_shared<rt::ReflectionPolicies>(
          rt::ReflectionPolicies{.trigger_rules = ten_rules()}));
  const auto ids = execution_ids();
  for (const auto& id : ids) gate.record_reflection(id);
  const std::string& asked = ids[500];
  for (auto _ : state) {
    benchmark::DoNotOptimize(gate.should_reflect(asked, kAsked));
  }
}
BENCHMARK(BM_ReflectionGate);

// The floor: one hash look-up of the id and a walk over ten plain rules.
void BM_ReflectionGateFloor(benchmark::State& state) {
  struct Rule {
    bool enabled;
    ReflectionType type;
  };
  std::array<Rule, 10> rules{};
  const auto full = ten_rules();
  for (std::size_t i = 0; i < rules.size(); ++i) rules[i] = {true, full[i].reflection_type};
  std::unordered_map<std::string, std::int64_t> counts;
  const auto ids = execution_ids();
  for (const auto& id : ids) counts[id] = 1;
  const std::string& asked = ids[500];
  for (auto _ : state) {
    benchmark::DoNotOptimize(asked);
    const auto found = counts.find(asked);
    bool allowed = false;
    if (found == counts.end() || found->second < 10) {
      for (const Rule& rule : rules) {
        if (rule.enabled && rule.type == kAsked) {
          allowed = true;
          break;
        }
      }
    }
    benchmark::DoNotOptimize(allowed);
  }
}
BENCHMARK(BM_ReflectionGateFloor);

rt::ReflectionResultPtr result_number(int i) {
  return std::make_shared<rt::ReflectionResult>(rt::ReflectionResult{
      .reflection_id = "reflection-" + std::to_string(i),
      .execution_id = "run-7",
      .reflection_type = i % 3 == 0 ? ReflectionType::TOOL : ReflectionType::SELF,
      .confidence_adjustment = -0.01 * (i % 7)});
}

// The summary of one execution with 150 stored results, of which it covers the first 100.
void BM_ReflectionTrends(benchmark::State& state) {
  korvel::runtime::reflection::history::InMemoryReflectionHistoryManager history;
  for (int i = 0; i < 150; ++i) history.store(result_number(i));
  for (int i = 0; i < 50; ++i) {
    auto other = result_number(1000 + i);
    other->execution_id = "run-8";
    history.store(other);
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(history.analyze_trends("run-7"));
  }
}
BENCHMARK(BM_ReflectionTrends);

// The floor: the same walk over 100 shared results in a plain vector, and the same answer map.
void BM_ReflectionTrendsFloor(benchmark::State& state) {
  std::vector<rt::ReflectionResultPtr> results;
  for (int i = 0; i < 100; ++i) results.push_back(result_number(i));
  for (auto _ : state) {
    double sum = 0.0;
    std::int64_t tool = 0, self = 0;
    for (const auto& result : results) {
      sum += result->confidence_adjustment;
      (result->reflection_type == ReflectionType::TOOL ? tool : self) += 1;
    }
    korvel::Value distribution = korvel::Value::object();
    auto& counted = distribution.get_ref<korvel::Value::object_t&>();
    counted.reserve(2);
    counted.emplace_back("tool", tool);
    counted.emplace_back("self", self);
    korvel::Value summary = korvel::Value::object();
    auto& entries = summary.get_ref<korvel::Value::object_t&>();
    entries.reserve(3);
    entries.emplace_back("total_reflections", 100);
    entries.emplace_back("avg_confidence", sum / 100.0);
    entries.emplace_back("type_distribution", std::move(distribution));
    benchmark::DoNotOptimize(summary);
  }
}
BENCHMARK(BM_ReflectionTrendsFloor);

// A chain of `n` steps, each depending on the one before, the last on a missing step: every
// step is examined and one is reported.
rt::ReflectionContext chain_of(std::int64_t n) {
  korvel::Value steps = korvel::Value::array();
  steps.push_back({{"name", "step-0"}});
  for (std::int64_t i = 1; i < n; ++i) {
    const std::string dependency = i + 1 == n ? "missing" : "step-" + std::to_string(i - 1);
    steps.push_back({{"name", "step-" + std::to_string(i)}, {"depends_on", dependency}});
  }
  return rt::ReflectionContext{.execution_result = {.output = {{"steps", std::move(steps)}}},
                               .reflection_type = ReflectionType::MULTI_STEP};
}

// The analyses run inside one loop run, so no loop is built per iteration.
korvel::async::Task<void> analyze_chains(benchmark::State& state,
                                         const rt::ReflectionContext& context) {
  korvel::runtime::reflection::analyzers::ChainAnalyzer analyzer;
  for (auto _ : state) {
    benchmark::DoNotOptimize(co_await analyzer.analyze(context));
  }
}

void BM_ChainAnalyzer(benchmark::State& state) {
  const rt::ReflectionContext context = chain_of(state.range(0));
  korvel::async::run(analyze_chains(state, context));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ChainAnalyzer)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN);

// A multi-step reflection through the facade with its defaults: one failed tool call, one empty
// knowledge result, one failed memory operation and two steps depending on missing ones, so five
// issues and five proposals. Each request is handed over, as the caller that built it would. The
// runtime and the requests are renewed outside the timing before its stores hold more than a batch
// of results, and each execution id is used once per runtime.
korvel::async::Task<void> reflect_repeatedly(benchmark::State& state,
                                             const std::vector<rt::ReflectionRequest>& prototypes) {
  korvel::runtime::reflection::ReflectionRuntime probe_runtime;
  const auto probe = co_await probe_runtime.reflect(prototypes[0]);
  if (probe->issues.size() != 5 || probe->improvements.size() != 5) {
    state.SkipWithError("the request does not give five issues and five proposals");
    co_return;
  }
  auto runtime = std::make_unique<korvel::runtime::reflection::ReflectionRuntime>();
  std::vector<rt::ReflectionRequest> handed = prototypes;
  std::size_t next = 0;
  for (auto _ : state) {
    if (next == handed.size()) {
      state.PauseTiming();
      runtime = std::make_unique<korvel::runtime::reflection::ReflectionRuntime>();
      handed = prototypes;
      next = 0;
      state.ResumeTiming();
    }
    rt::ReflectionRequest& request = handed[next];
    ++next;
    benchmark::DoNotOptimize(co_await runtime->reflect(std::move(request)));
  }
}

std::vector<rt::ReflectionRequest> five_issue_requests(std::size_t count) {
  const rt::ReflectionContext used{
      .tool_context = std::make_shared<const rt::ToolContext>(
          rt::ToolContext{.tool_calls = {{{"tool", "search"}}, {{"tool", "fetch"}}},
                          .tool_results = {{{"success", true}}, {{"success", false}}}}),
      .knowledge_context = std::make_shared<const rt::KnowledgeContext>(rt::KnowledgeContext{
          .knowledge_queries = {"refund policy"},
          .knowledge_results = {{{"content", "Refunds within 30 days."}}, {{"content", ""}}}}),
      .memory_context = std::make_shared<const rt::MemoryContext>(rt::MemoryContext{
          .memory_operations = {{{"op", "read"}}}, .memory_results = {{{"success", false}}}})};
  const korvel::Value steps = {{{"name", "plan"}},
                               {{"name", "search"}, {"depends_on", "plan"}},
                               {{"name", "answer"}, {"depends_on", "draft"}},
                               {{"name", "cite"}, {"depends_on", "review"}}};
  std::vector<rt::ReflectionRequest> requests;
  for (std::size_t i = 0; i < count; ++i) {
    requests.push_back({.execution_id = "execution-" + std::to_string(i),
                        .execution_result = {.output = {{"steps", steps}}},
                        .reflection_type = kAsked,
                        .context = used});
  }
  return requests;
}

void BM_ReflectionReflect(benchmark::State& state) {
  const auto requests = five_issue_requests(1000);
  korvel::async::run(reflect_repeatedly(state, requests));
}
BENCHMARK(BM_ReflectionReflect);

}  // namespace
