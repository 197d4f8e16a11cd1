// Checkpointed chains through the workflow runtime, on the in-memory store and on an SQLite file:
// a run record and a checkpoint after every node and at the end, nodes that output nothing or
// 10 KB each. What a run costs beyond its engine is its checkpoints: the same chains on both
// stores, timed side by side, show what the durable store adds.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "korvel/async/run.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/runtime/workflow/checkpoint.hpp"
#include "korvel/runtime/workflow/checkpoint_sqlite.hpp"
#include "korvel/runtime/workflow/engine.hpp"
#include "korvel/runtime/workflow/runtime/runtime.hpp"

namespace {

using namespace korvel;
using namespace korvel::runtime::workflow;
namespace fs = std::filesystem;

// Outputs `bytes` of text under "blob" (nothing when 0).
class SizedNode : public WorkflowNodeInterface {
 public:
  explicit SizedNode(std::int64_t bytes) : bytes_(bytes) {}
  std::string_view node_type() const override { return "sized"; }
  async::Task<NodeOutput> execute(const NodeDefinition& node, const WorkflowContext&) override {
    Value output = Value::object();
    if (bytes_ > 0) output["blob"] = std::string(static_cast<std::size_t>(bytes_), 'x');
    co_return NodeOutput{.node_name = node.name, .success = true, .output = std::move(output)};
  }
  async::Task<bool> validate(const NodeDefinition&) override { co_return true; }

 private:
  std::int64_t bytes_;
};

std::shared_ptr<WorkflowDefinition> chain(std::int64_t count) {
  auto definition =
      std::make_shared<WorkflowDefinition>(WorkflowDefinition{.name = "bench", .version = "1"});
  for (std::int64_t i = 0; i < count; ++i) {
    definition->nodes.push_back({.name = "n" + std::to_string(i), .node_type = "sized"});
    if (i > 0) {
      definition->edges.push_back(
          {.source = "n" + std::to_string(i - 1), .target = "n" + std::to_string(i)});
    }
  }
  return definition;
}

// A database file removed, with its WAL companions, when the benchmark ends.
struct TempFile {
  fs::path path = fs::temp_directory_path() / ("korvel_chain_bench_" + host::uuid4_hex() + ".db");
  ~TempFile() {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);
  }
};

template <class Store>
async::Task<void> run_chains(benchmark::State& state, WorkflowRuntime& runtime, Store& store,
                             std::shared_ptr<WorkflowDefinition> definition) {
  co_await runtime.register_workflow(std::move(definition));
  for (auto _ : state) {
    WorkflowResult result = co_await runtime.execute({.workflow_name = "bench"});
    if (result.status != WorkflowStatus::COMPLETED) state.SkipWithError("run did not complete");
    benchmark::DoNotOptimize(result);
    // Keeps the store from growing across iterations.
    state.PauseTiming();
    co_await store.delete_checkpoints(result.metadata["workflow_id"].get<std::string>());
    state.ResumeTiming();
  }
}

template <class Store>
void run_chain_on(benchmark::State& state, std::shared_ptr<Store> store) {
  WorkflowRuntime runtime(
      {.checkpoint_manager = store,
       .engine = std::make_shared<WorkflowEngine>(EngineOptions{
           .node_executors = {{"sized", std::make_shared<SizedNode>(state.range(1))}}})});
  async::run(run_chains(state, runtime, *store, chain(state.range(0))));
  state.counters["per_node"] = benchmark::Counter(
      static_cast<double>(state.range(0)),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Arguments: nodes, bytes each node outputs.
void BM_CheckpointedChainInMemory(benchmark::State& state) {
  run_chain_on(state, std::make_shared<InMemoryCheckpointManager>());
}
BENCHMARK(BM_CheckpointedChainInMemory)
    ->Args({100, 0})
    ->Args({400, 0})
    ->Args({100, 10240})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_CheckpointedChainSqlite(benchmark::State& state) {
  const TempFile file;
  run_chain_on(state, std::make_shared<SQLiteCheckpointManager>(file.path.string()));
}
BENCHMARK(BM_CheckpointedChainSqlite)
    ->Args({100, 0})
    ->Args({400, 0})
    ->Args({100, 10240})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
