// The node executors' hot paths: resolving the `$`-references of a node configuration (19 of them
// in nested maps and lists; a plain copy of the same configuration is its floor), and a map node
// over 10,000 elements whose body is a decision node, unbounded.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "korvel/async/run.hpp"
#include "korvel/runtime/workflow/engine.hpp"
#include "korvel/runtime/workflow/nodes/decision.hpp"
#include "korvel/runtime/workflow/nodes/map.hpp"
#include "korvel/runtime/workflow/references.hpp"

namespace {

using namespace korvel;
using namespace korvel::runtime::workflow;

WorkflowContext reference_context() {
  WorkflowContext context{.workflow_id = "r",
                          .workflow_name = "w",
                          .input = {{"q", "green tea"}, {"city", "Oslo"}, {"limit", 5}},
                          .variables = {{"t1", "a"}, {"t2", "b"}, {"t3", "c"}, {"lang", "en"}},
                          .channels = {{"total", 7}, {"seen", {1, 2}}}};
  context.node_outputs.insert_or_assign(
      "fetch", NodeOutput{.node_name = "fetch",
                          .success = true,
                          .output = {{"items", {1, 2, 3}}, {"source", "web"}}});
  return context;
}

// 19 references, three levels deep, beside plain values.
Value reference_config() {
  return Value{
      {"query", "$input.q"},
      {"limit", "$input.limit"},
      {"mode", "fast"},
      {"filters",
       {{"city", "$input.city"},
        {"lang", "$var.lang"},
        {"tags", {"$var.t1", "$var.t2", "$var.t3", "fixed"}},
        {"total", "$state.total"},
        {"seen", "$channels.seen"}}},
      {"sources",
       {{{"items", "$nodes.fetch.items"}, {"from", "$nodes.fetch.source"}},
        {{"items", "$nodes.fetch.items"}, {"weight", 0.5}}}},
      {"echo", {"$input.q", "$input.city", "$var.lang", "$state.total", "$var.t1", "$var.t2"}},
      {"note", "Hello $input.q"},
      {"fallback_lang", "$var.lang"},
  };
}

void BM_ResolveConfig(benchmark::State& state) {
  const WorkflowContext context = reference_context();
  const Value config = reference_config();
  for (auto _ : state) benchmark::DoNotOptimize(resolve(config, context));
}
BENCHMARK(BM_ResolveConfig);

// The floor: the same tree copied without resolving anything.
void BM_ResolveConfigCopyFloor(benchmark::State& state) {
  const Value config = reference_config();
  for (auto _ : state) {
    Value copy = config;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_ResolveConfigCopyFloor);

async::Task<void> map_all(benchmark::State& state, nodes::MapNode& map, const NodeDefinition& node,
                          const WorkflowContext& context) {
  for (auto _ : state) benchmark::DoNotOptimize(co_await map.execute(node, context));
}

void BM_MapNode(benchmark::State& state) {
  const auto elements = state.range(0);
  auto engine = std::make_shared<WorkflowEngine>();
  engine->register_executor(std::make_shared<nodes::DecisionNode>());
  nodes::MapNode map(engine);
  Value items = Value::array();
  for (std::int64_t i = 0; i < elements; ++i) items.push_back(i);
  // The list is given in the configuration: every element's context copies the run's input, so
  // a list held there would be copied once per element.
  const WorkflowContext context{.workflow_id = "r", .workflow_name = "w", .input = {{"q", "x"}}};
  const NodeDefinition node{
      .name = "each",
      .node_type = "map",
      .config = {{"over", items},
                 {"body", {{"node_type", "decision"}, {"config", {{"condition", "item == 5"}}}}}}};
  async::run(map_all(state, map, node, context));
  state.SetItemsProcessed(state.iterations() * elements);
  state.counters["per_element"] =
      benchmark::Counter(static_cast<double>(state.iterations() * elements),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MapNode)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
