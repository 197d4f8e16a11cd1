// Memory write pipelines: one store (masked, scored, gated, embedded, graphed, timed), one store
// with a contradiction pass over a tenant of N live records, and one update with its snapshot;
// and the memory runtime's own cost: one operation dispatched to a pipeline that does nothing,
// with its started and completed events (delivered to N handlers each).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/embedding/base.hpp"
#include "korvel/memory/backend/in_memory.hpp"
#include "korvel/memory/contradiction.hpp"
#include "korvel/memory/pipeline/pipeline.hpp"
#include "korvel/memory/runtime/runtime.hpp"
#include "korvel/observability/collector.hpp"

namespace {

using namespace korvel::memory;
using namespace korvel::memory::pipeline;
using korvel::async::Task;

const auto T0 = korvel::host::Timestamp::naive(2024, 5, 1, 12);

// Answers at once, as a local model already in memory would.
class InstantEmbedder : public korvel::embedding::EmbeddingProvider {
 public:
  Task<std::vector<double>> embed(std::string) override { co_return vector_; }
  Task<std::vector<std::vector<double>>> batch(std::vector<std::string> texts) override {
    co_return std::vector<std::vector<double>>(texts.size(), vector_);
  }
  std::int64_t dimensions() const override { return static_cast<std::int64_t>(vector_.size()); }

 private:
  std::vector<double> vector_ = std::vector<double>(384, 0.05);
};

std::shared_ptr<MemoryRecord> note(std::string id, std::string content) {
  return std::make_shared<MemoryRecord>(MemoryRecord{.id = std::move(id),
                                                     .content = std::move(content),
                                                     .created_at = T0,
                                                     .updated_at = T0,
                                                     .user_id = "u1",
                                                     .related_to = {"m0"}});
}

struct Wiring {
  std::shared_ptr<backend::InMemoryBackend> backend = std::make_shared<backend::InMemoryBackend>();
  std::shared_ptr<MemoryReadRepository> reads = std::make_shared<MemoryReadRepository>(backend);
  std::shared_ptr<MemoryWriteRepository> writes = std::make_shared<MemoryWriteRepository>(backend);
  std::shared_ptr<MemoryMetrics> metrics = std::make_shared<MemoryMetrics>();
  std::shared_ptr<korvel::observability::ObservabilityCollector> collector =
      std::make_shared<korvel::observability::ObservabilityCollector>(
          korvel::observability::ObservabilityConfig{});
  std::shared_ptr<InstantEmbedder> embedder = std::make_shared<InstantEmbedder>();
  std::shared_ptr<IntelligenceEngine> intelligence = std::make_shared<IntelligenceEngine>();

  InstrumentedPipeline timed(std::shared_ptr<MemoryPipeline> inner) {
    return InstrumentedPipeline(std::move(inner), metrics, collector);
  }
};

Task<void> store_loop(benchmark::State& state, MemoryPipeline& pipeline, bool fresh_ids) {
  std::int64_t n = 0;
  for (auto _ : state) {
    auto record = note(fresh_ids ? "n" + std::to_string(n++) : "n",
                       "call ada@example.org about the cache rollout on friday");
    PipelineResult result = co_await pipeline.execute(StoreRequest{.record = record});
    if (!result.success) state.SkipWithError(result.error->c_str());
    benchmark::DoNotOptimize(result);
  }
}

void BM_StorePipeline(benchmark::State& state) {
  Wiring w;
  auto store =
      std::make_shared<StorePipeline>(w.writes, w.intelligence,
                                      StorePipelineOptions{.pii = std::make_shared<PIIDetector>(),
                                                           .graph = std::make_shared<MemoryGraph>(),
                                                           .read_repo = w.reads,
                                                           .embedder = w.embedder});
  auto timed = w.timed(store);
  korvel::async::run(store_loop(state, timed, true));
}
BENCHMARK(BM_StorePipeline)->Unit(benchmark::kMicrosecond);

// A vector of 384 components that differs from record to record, centred on zero so that it
// points away from the new record's as unrelated texts do.
std::vector<double> varied(std::int64_t i) {
  std::vector<double> v(384);
  for (std::size_t d = 0; d < v.size(); ++d) {
    v[d] = static_cast<double>((i * 31 + static_cast<std::int64_t>(d) * 17) % 97) / 97.0 - 0.5;
  }
  return v;
}

// The tenant holds N live records embedded as the store pipeline leaves them, and a negation
// vocabulary is taught, so every candidate goes through both arms of the signal.
void BM_StoreWithContradictions(benchmark::State& state) {
  Wiring w;
  korvel::memory::set_negation_vocabulary({"not", "never", "no"});
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    auto stored = note("m" + std::to_string(i), "stored fact number " + std::to_string(i) +
                                                    " about the cache rollout schedule");
    stored->embedding = varied(i);
    korvel::async::run(w.writes->store(*stored));
  }
  auto store = std::make_shared<StorePipeline>(
      w.writes, w.intelligence,
      StorePipelineOptions{
          .read_repo = w.reads, .contradiction_detection = true, .embedder = w.embedder});
  auto timed = w.timed(store);
  korvel::async::run(store_loop(state, timed, false));  // one id: the tenant stays at N + 1
  korvel::memory::set_negation_vocabulary({});
}
BENCHMARK(BM_StoreWithContradictions)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

Task<void> update_loop(benchmark::State& state, MemoryPipeline& pipeline) {
  std::int64_t version = 1;
  for (auto _ : state) {
    auto next = note("m0", "the cache rollout moved to week " + std::to_string(version));
    next->version = version + 1;
    PipelineResult result =
        co_await pipeline.execute(UpdateRequest{.record = next, .expected_version = version});
    if (!result.success) state.SkipWithError(result.error->c_str());
    ++version;
  }
}

void BM_UpdatePipeline(benchmark::State& state) {
  Wiring w;
  korvel::async::run(w.writes->store(*note("m0", "the cache rollout is in week 0")));
  auto update = std::make_shared<UpdatePipeline>(
      w.writes, w.reads, w.intelligence,
      UpdatePipelineOptions{.pii = std::make_shared<PIIDetector>(), .embedder = w.embedder});
  auto timed = w.timed(update);
  korvel::async::run(update_loop(state, timed));
}
BENCHMARK(BM_UpdatePipeline)->Unit(benchmark::kMicrosecond);

// Answers at once, so the runtime's own work is what is measured.
class NoOpPipeline : public MemoryPipeline {
 public:
  MemoryOperation name() const noexcept override { return MemoryOperation::DELETE; }
  Task<PipelineResult> execute(const PipelineRequest&) override { co_return PipelineResult::ok(); }
};

Task<void> dispatch_loop(benchmark::State& state, MemoryRuntime& runtime) {
  const TenantContext acme{.tenant_id = "acme"};
  for (auto _ : state) {
    PipelineResult result = co_await runtime.delete_("m1", acme);
    benchmark::DoNotOptimize(result);
  }
}

void BM_RuntimeDispatch(benchmark::State& state) {
  auto registry = std::make_shared<PipelineRegistry>();
  registry->register_(MemoryOperation::DELETE, std::make_shared<NoOpPipeline>());
  MemoryRuntime runtime(registry, std::make_shared<MemoryReadRepository>(
                                      std::make_shared<backend::InMemoryBackend>()));
  auto handler = korvel::events::make_handler([](korvel::events::Event&) {});
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    runtime_events().on("memory.delete.started", handler);
    runtime_events().on("memory.delete.completed", handler);
  }
  korvel::async::run(dispatch_loop(state, runtime));
  runtime_events().off("memory.delete.started", handler);
  runtime_events().off("memory.delete.completed", handler);
}
BENCHMARK(BM_RuntimeDispatch)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
