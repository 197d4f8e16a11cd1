// The workflow engine's scheduling costs with executors that do nothing: a chain of nodes run one
// batch at a time and a fan-out of nodes run as one batch (time and peak memory per node); the
// checkpointed chains through the runtime are in workflow_checkpoint_bench.cpp. The floors do the
// bare async work the engine cannot avoid: awaiting one executor call per node inline, and
// gathering one task per node.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/gather.hpp"
#include "korvel/async/run.hpp"
#include "korvel/runtime/workflow/engine.hpp"
#include "process_memory.hpp"

namespace {

using namespace korvel;
using namespace korvel::runtime::workflow;

class NoopNode : public WorkflowNodeInterface {
 public:
  std::string_view node_type() const override { return "noop"; }
  async::Task<NodeOutput> execute(const NodeDefinition& node, const WorkflowContext&) override {
    co_return NodeOutput{.node_name = node.name, .success = true};
  }
  async::Task<bool> validate(const NodeDefinition&) override { co_return true; }
};

WorkflowDefinition graph(std::int64_t count, bool chained) {
  WorkflowDefinition definition{.name = "bench", .version = "1"};
  definition.nodes.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    definition.nodes.push_back({.name = "n" + std::to_string(i), .node_type = "noop"});
    if (chained && i > 0) {
      definition.edges.push_back(
          {.source = "n" + std::to_string(i - 1), .target = "n" + std::to_string(i)});
    }
  }
  return definition;
}

WorkflowEngine noop_engine() {
  return WorkflowEngine({.node_executors = {{"noop", std::make_shared<NoopNode>()}}});
}

void per_node(benchmark::State& state, std::int64_t nodes) {
  state.counters["per_node"] =
      benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

async::Task<void> run_engine(benchmark::State& state, WorkflowEngine& engine,
                             const WorkflowDefinition& definition, bool measure_memory) {
  long peak_growth = 0;
  bool first = true;
  for (auto _ : state) {
    auto context = std::make_shared<WorkflowContext>(
        WorkflowContext{.workflow_id = "run", .workflow_name = "bench"});
    const bool measured = measure_memory && first;  // one run's growth is enough
    first = false;
    if (measured) {
      state.PauseTiming();
      malloc_trim(0);  // freed memory goes back, so the run's growth shows in the peak
      bench::reset_peak_resident();
      state.ResumeTiming();
    }
    const long before = measured ? bench::status_bytes("VmRSS") : 0;
    WorkflowResult result = co_await engine.execute_workflow(definition, context);
    if (measured) peak_growth = bench::status_bytes("VmHWM") - before;
    if (result.status != WorkflowStatus::COMPLETED) state.SkipWithError("run did not complete");
    benchmark::DoNotOptimize(result);
  }
  if (measure_memory) {
    state.counters["peak_bytes_per_node"] =
        static_cast<double>(peak_growth) / static_cast<double>(definition.nodes.size());
  }
}

void BM_EngineChain(benchmark::State& state) {
  WorkflowEngine engine = noop_engine();
  const WorkflowDefinition definition = graph(state.range(0), true);
  async::run(run_engine(state, engine, definition, false));
  per_node(state, state.range(0));
}
BENCHMARK(BM_EngineChain)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_EngineFanOut(benchmark::State& state) {
  WorkflowEngine engine = noop_engine();
  const WorkflowDefinition definition = graph(state.range(0), false);
  async::run(run_engine(state, engine, definition, true));
  per_node(state, state.range(0));
}
BENCHMARK(BM_EngineFanOut)->Arg(10000)->Unit(benchmark::kMillisecond);

async::Task<void> await_inline(benchmark::State& state, NoopNode& node,
                               const std::vector<NodeDefinition>& nodes) {
  const WorkflowContext context{.workflow_id = "run", .workflow_name = "bench"};
  for (auto _ : state) {
    for (const NodeDefinition& definition : nodes) {
      benchmark::DoNotOptimize(co_await node.execute(definition, context));
    }
  }
}

// Floor of the chain: one executor call awaited inline per node.
void BM_InlineExecuteFloor(benchmark::State& state) {
  NoopNode node;
  const WorkflowDefinition definition = graph(state.range(0), false);
  async::run(await_inline(state, node, definition.nodes));
  per_node(state, state.range(0));
}
BENCHMARK(BM_InlineExecuteFloor)->Arg(1000)->Unit(benchmark::kMicrosecond);

async::Task<void> gather_all(benchmark::State& state, NoopNode& node,
                             const std::vector<NodeDefinition>& nodes) {
  const WorkflowContext context{.workflow_id = "run", .workflow_name = "bench"};
  for (auto _ : state) {
    std::vector<async::Task<NodeOutput>> tasks;
    tasks.reserve(nodes.size());
    for (const NodeDefinition& definition : nodes)
      tasks.push_back(node.execute(definition, context));
    benchmark::DoNotOptimize(co_await async::gather(std::move(tasks)));
  }
}

// Floor of the fan-out: one gathered executor task per node.
void BM_GatherFloor(benchmark::State& state) {
  NoopNode node;
  const WorkflowDefinition definition = graph(state.range(0), false);
  async::run(gather_all(state, node, definition.nodes));
  per_node(state, state.range(0));
}
BENCHMARK(BM_GatherFloor)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
