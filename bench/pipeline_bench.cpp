// The default request pipeline's own cost per request: five stages over a capability whose
// implementation answers at once.
#include <benchmark/benchmark.h>

#include <memory>

#include "korvel/async/run.hpp"
#include "korvel/capabilities/registry.hpp"
#include "korvel/runtime/factory.hpp"
#include "korvel/runtime/implementation.hpp"

namespace {

using namespace korvel;

async::Task<Value> answer_at_once(runtime::RuntimeContext&) { co_return "ok"; }

async::Task<void> run_loop(benchmark::State& state, runtime::PipelineExecutor& pipeline) {
  for (auto _ : state) {
    core::Response response = co_await pipeline.execute({.id = "bench", .data = "hello"});
    benchmark::DoNotOptimize(response);
  }
}

void BM_PipelineRunNoop(benchmark::State& state) {
  auto registry = std::make_shared<capabilities::CapabilityRegistry>();
  auto entry =
      std::make_shared<capabilities::ImplementationEntry>(capabilities::ImplementationEntry{
          .name = "noop",
          .plugin = "bench",
          .implementation = runtime::CapabilityCallable(answer_at_once)});
  registry->register_(
      std::make_shared<capabilities::CapabilityDescriptor>(
          capabilities::CapabilityDescriptor{.name = "chat"}),
      std::make_shared<capabilities::ImplementationList>(capabilities::ImplementationList{entry}));
  auto pipeline = runtime::build_pipeline(registry);
  async::run(run_loop(state, *pipeline));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PipelineRunNoop);

}  // namespace
