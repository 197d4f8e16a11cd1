// Organization: the condition language, policy evaluation, routing, a single delegation through
// a real agent runtime, and conflict detection. The agent runtime's own execute is the floor of
// the delegation.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/async/handle.hpp"
#include "korvel/async/run.hpp"
#include "korvel/organization/organization.hpp"
#include "korvel/organization/policy/conditions.hpp"
#include "korvel/runtime/agent/runtime.hpp"

namespace ka = korvel::async;
namespace org = korvel::organization;
namespace agent = korvel::runtime::agent;
using korvel::Value;

namespace {

void BM_EvaluateCondition(benchmark::State& state, const char* condition) {
  const Value context{{"agent", {{"role", "owner"}}}, {"task", {{"priority", 5}}}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(org::policy::evaluate_condition(condition, context));
  }
}
BENCHMARK_CAPTURE(BM_EvaluateCondition, in_list, "agent.role in [admin, 'team lead', owner]");
BENCHMARK_CAPTURE(BM_EvaluateCondition, at_least, "task.priority >= 3");

// A text id against an "in" list of numbers no option of which it names: a check costs the
// options plus one reading of the id, so the id's length adds to the cost, never multiplies it.
void BM_IdRuleCheck(benchmark::State& state) {
  std::string list;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    list += (i ? ", " : "") + std::to_string(1'000'000 + i);
  }
  const std::vector<std::string_view> text_fields = {"id"};
  const auto check = org::policy::parse("id in [" + list + "]", text_fields);
  const Value context{{"id", std::string(static_cast<std::size_t>(state.range(1)), '7')}};
  for (auto _ : state) benchmark::DoNotOptimize(check(context));
}
BENCHMARK(BM_IdRuleCheck)->Args({1000, 16})->Args({1000, 16'384})->Args({16, 16'384});

void BM_PolicyEvaluate(benchmark::State& state) {
  org::InMemoryOrganizationPolicyManager store;
  const auto rules = state.range(0);
  for (std::int64_t i = 0; i < rules; ++i) {
    const bool last = i + 1 == rules;
    ka::run(store.add_rule(std::make_shared<org::PolicyRule>(
        org::PolicyRule{.rule_id = "r" + std::to_string(i),
                        .rule_type = "delegation",
                        .condition = last ? "task.priority >= 1" : "task.priority >= 100",
                        .action = last ? "deny" : "allow",
                        .priority = i})));
  }
  const Value context{{"task", {{"priority", 5}}}};
  for (auto _ : state) benchmark::DoNotOptimize(store.decide("delegation", context));
}
BENCHMARK(BM_PolicyEvaluate)->Arg(100);

korvel::organization::interfaces::DescriptorList agents(std::int64_t count) {
  korvel::organization::interfaces::DescriptorList out;
  for (std::int64_t i = 0; i < count; ++i) {
    out.push_back(std::make_shared<org::AgentDescriptor>(
        org::AgentDescriptor{.agent_id = "agent-" + std::to_string(i),
                             .capabilities = {"draft", i % 2 ? "review" : "edit"},
                             .health_score = 0.5 + static_cast<double>(i % 7) / 10.0,
                             .priority = i % 13,
                             .cost_per_request = static_cast<double>(i % 11) / 10.0,
                             .avg_latency_ms = static_cast<double>(i % 1700)}));
  }
  return out;
}

ka::Task<void> route_loop(benchmark::State& state, org::InMemoryCapabilityRouter& router,
                          org::RoutingRequest request) {
  for (auto _ : state) benchmark::DoNotOptimize(co_await router.route(request));
}

void BM_Route(benchmark::State& state, const char* strategy) {
  org::InMemoryCapabilityRouter router(agents(state.range(0)));
  org::RoutingRequest request{.request_id = "r", .capability = "draft"};
  if (*strategy != '\0') request.metadata = Value{{"strategy", strategy}};
  ka::run(route_loop(state, router, request));
}
BENCHMARK_CAPTURE(BM_Route, composite, "composite")->Arg(10'000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Route, default_order, "")->Arg(10'000)->Unit(benchmark::kMicrosecond);

// A full stable sort of all the agents by the default order's keys: what routing cost when it
// ordered every candidate. Routing now orders only the winner and its runners-up, so this is no
// floor of it (it runs well above BM_Route); kept as the reference that shows the saving.
void BM_RouteFullSort(benchmark::State& state) {
  const auto all = agents(state.range(0));
  for (auto _ : state) {
    auto candidates = all;
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
      if (a->health_score != b->health_score) return a->health_score > b->health_score;
      if (a->priority != b->priority) return a->priority < b->priority;
      return a->agent_id < b->agent_id;
    });
    benchmark::DoNotOptimize(candidates.front());
  }
}
BENCHMARK(BM_RouteFullSort)->Arg(10'000)->Unit(benchmark::kMicrosecond);

org::OrganizationComponents components(std::shared_ptr<org::InMemoryAgentRegistry> registry,
                                       std::shared_ptr<org::InMemoryDelegationEngine> engine) {
  return {.agent_registry = std::move(registry),
          .capability_router = std::make_shared<org::InMemoryCapabilityRouter>(),
          .delegation_engine = std::move(engine),
          .context_manager = std::make_shared<org::InMemoryOrganizationContextManager>(),
          .policy_manager = std::make_shared<org::InMemoryOrganizationPolicyManager>(),
          .responsibility_manager = std::make_shared<org::InMemoryResponsibilityManager>(),
          .team_manager = std::make_shared<org::InMemoryTeamManager>()};
}

ka::Task<void> manager_route_loop(benchmark::State& state,
                                  org::InMemoryOrganizationManager& manager) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(co_await manager.route({.request_id = "r", .capability = "draft"}));
  }
}

ka::Task<void> register_all(org::InMemoryAgentRegistry& registry, std::int64_t count) {
  for (auto& descriptor : agents(count)) co_await registry.register_(descriptor);
}

void BM_ManagerRoute(benchmark::State& state) {
  auto registry = std::make_shared<org::InMemoryAgentRegistry>();
  ka::run(register_all(*registry, state.range(0)));
  org::InMemoryOrganizationManager manager(
      components(registry, std::make_shared<org::InMemoryDelegationEngine>()));
  ka::run(manager_route_loop(state, manager));
}
BENCHMARK(BM_ManagerRoute)->Arg(10'000)->Unit(benchmark::kMicrosecond);

// A loop that answers at once.
class ImmediateLoop : public agent::AgentLoop {
 public:
  std::string name() const override { return "chat"; }
  ka::Task<agent::AgentResult> execute(agent::AgentRequest request, agent::AgentContext) override {
    co_return agent::AgentResult{.output = request.input, .name = request.name, .iterations = 1};
  }
  ka::Generator<agent::AgentChunk> stream(agent::AgentRequest, agent::AgentContext) override {
    co_return;
  }
};

std::shared_ptr<agent::AgentRuntime> immediate_runtime() {
  return std::make_shared<agent::AgentRuntime>(
      std::vector<std::shared_ptr<agent::AgentLoop>>{std::make_shared<ImmediateLoop>()});
}

ka::Task<void> delegate_loop(benchmark::State& state, org::InMemoryDelegationEngine& engine) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(co_await engine.delegate({.delegation_id = "d1",
                                                       .target_agent_id = "writer",
                                                       .task_input = Value{{"input", "hi"}}}));
  }
}

void BM_DelegateSingle(benchmark::State& state) {
  auto registry = std::make_shared<org::InMemoryAgentRegistry>();
  ka::run(registry->register_(std::make_shared<org::AgentDescriptor>(
      org::AgentDescriptor{.agent_id = "writer", .agent_type = "chat"})));
  org::InMemoryDelegationEngine engine(
      {.agent_runtime = immediate_runtime(), .registry = registry});
  ka::run(delegate_loop(state, engine));
}
BENCHMARK(BM_DelegateSingle);

ka::Task<void> execute_loop(benchmark::State& state, agent::AgentRuntime& runtime) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        co_await runtime.execute({.name = "chat", .input = "hi", .timeout = 30}));
  }
}

ka::Task<int> trivial() { co_return 1; }

ka::Task<void> spawn_loop(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(co_await ka::spawn(trivial()));
}

// Floor of the delegation's own task: spawning and awaiting one that does nothing.
void BM_SpawnFloor(benchmark::State& state) { ka::run(spawn_loop(state)); }
BENCHMARK(BM_SpawnFloor);

// Floor of the delegation: the agent runtime's execute alone.
void BM_RuntimeExecuteFloor(benchmark::State& state) {
  auto runtime = immediate_runtime();
  ka::run(execute_loop(state, *runtime));
}
BENCHMARK(BM_RuntimeExecuteFloor);

void BM_DetectConflicts(benchmark::State& state) {
  org::InMemoryResponsibilityManager store;
  const auto count = state.range(0);
  for (std::int64_t i = 0; i < count; ++i) {
    const bool owner = i < count * 3 / 4;
    ka::run(store.assign(std::make_shared<org::Responsibility>(
        org::Responsibility{.responsibility_id = "r" + std::to_string(i),
                            .agent_id = "a" + std::to_string(i % 97),
                            .responsibility_type = owner ? org::ResponsibilityType::OWNERSHIP
                                                         : org::ResponsibilityType::REVIEW,
                            .capabilities = {"cap-" + std::to_string(i % 500)}})));
  }
  for (auto _ : state) benchmark::DoNotOptimize(store.detect_now());
}
BENCHMARK(BM_DetectConflicts)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
