// The container's memory wiring: building `memory.runtime` (warm, in a fresh process, on an SQLite
// file), resolving a built one, and a search through the container's runtime. Each goal has its
// floor here: the same parts assembled by hand, or the bare SQLite backend. Timed benchmarks
// report the building thread's CPU time.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/core/container/container.hpp"
#include "korvel/memory/backend/in_memory.hpp"
#include "korvel/memory/backend/sqlite/sqlite.hpp"
#include "korvel/memory/clock.hpp"
#include "korvel/memory/intelligence.hpp"
#include "korvel/memory/pipeline/archive.hpp"
#include "korvel/memory/pipeline/consolidate.hpp"
#include "korvel/memory/pipeline/delete.hpp"
#include "korvel/memory/pipeline/feedback.hpp"
#include "korvel/memory/pipeline/feedback_store.hpp"
#include "korvel/memory/pipeline/navigate.hpp"
#include "korvel/memory/pipeline/restore.hpp"
#include "korvel/memory/pipeline/search.hpp"
#include "korvel/memory/pipeline/store.hpp"
#include "korvel/memory/pipeline/update.hpp"
#include "korvel/memory/runtime/runtime.hpp"
#include "korvel/observability/collector.hpp"
#include "korvel/observability/config.hpp"

namespace {

// The calling thread's CPU time: on a shared machine a build that is descheduled halfway would
// otherwise count the other processes' time as its own.
struct Clock {
  using time_point = double;  // seconds
  static time_point now() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  }
};
using korvel::core::Container;
namespace mem = korvel::memory;
namespace mp = korvel::memory::pipeline;

double seconds_since(Clock::time_point start) { return Clock::now() - start; }

// The runtime over the same parts the container builds, put together directly.
std::shared_ptr<mem::MemoryRuntime> hand_built_runtime(
    std::shared_ptr<mem::backend::MemoryBackend> backend) {
  auto metrics = std::make_shared<mp::MemoryMetrics>();
  // The container's runtime exports through the observability collector (on by default).
  auto collector = std::make_shared<korvel::observability::ObservabilityCollector>(
      korvel::observability::ObservabilityConfig{});
  auto graph = std::make_shared<mem::MemoryGraph>();
  auto locks = std::make_shared<mp::RecordLocks>();
  auto reads = [&] { return std::make_shared<mem::MemoryReadRepository>(backend); };
  auto writes = [&] { return std::make_shared<mem::MemoryWriteRepository>(backend); };
  auto timed = [&](std::shared_ptr<mp::MemoryPipeline> p) {
    return std::make_shared<mp::InstrumentedPipeline>(std::move(p), metrics, collector);
  };
  auto registry = std::make_shared<mp::PipelineRegistry>();
  using Op = mp::MemoryOperation;
  registry->register_(Op::STORE,
                      timed(std::make_shared<mp::StorePipeline>(
                          writes(), std::make_shared<mem::IntelligenceEngine>(),
                          mp::StorePipelineOptions{.graph = graph, .read_repo = reads()})));
  registry->register_(
      Op::SEARCH,
      timed(std::make_shared<mp::SearchPipeline>(
          reads(), mp::SearchPipelineParts{.planner = std::make_shared<mem::MemoryRulePlanner>(),
                                           .graph = graph,
                                           .policy_store = backend})));
  registry->register_(Op::UPDATE,
                      timed(std::make_shared<mp::UpdatePipeline>(
                          writes(), reads(), std::make_shared<mem::IntelligenceEngine>(),
                          mp::UpdatePipelineOptions{.record_locks = locks})));
  registry->register_(
      Op::DELETE,
      timed(std::make_shared<mp::DeletePipeline>(
          writes(), reads(), mp::DeletePipelineOptions{.graph = graph, .record_locks = locks})));
  registry->register_(Op::ARCHIVE,
                      timed(std::make_shared<mp::ArchivePipeline>(
                          writes(), reads(), mp::ArchivePipelineOptions{.record_locks = locks})));
  registry->register_(Op::RESTORE,
                      timed(std::make_shared<mp::RestorePipeline>(
                          writes(), reads(), mp::RestorePipelineOptions{.record_locks = locks})));
  registry->register_(Op::FEEDBACK,
                      timed(std::make_shared<mp::FeedbackPipeline>(
                          std::make_shared<mp::BackendFeedbackStore>(backend), reads(), writes(),
                          mp::FeedbackPipelineOptions{.record_locks = locks})));
  registry->register_(Op::CONSOLIDATE,
                      timed(std::make_shared<mp::ConsolidationPipeline>(
                          reads(), writes(),
                          mp::ConsolidationPipelineParts{.graph = graph, .record_locks = locks})));
  registry->register_(Op::NAVIGATE, timed(std::make_shared<mp::NavigatePipeline>(reads())));
  return std::make_shared<mem::MemoryRuntime>(
      registry, reads(), mem::MemoryInstruments{.metrics = metrics, .collector = collector});
}

// Runs `build` once in a child process and reports how long it took there, in seconds.
template <class Build>
double first_build_in_child(Build build) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    const auto start = Clock::now();
    build();
    const double took = seconds_since(start);
    [[maybe_unused]] auto written = write(fds[1], &took, sizeof took);
    _exit(0);
  }
  close(fds[1]);
  double took = -1;
  [[maybe_unused]] auto got = read(fds[0], &took, sizeof took);
  close(fds[0]);
  waitpid(child, nullptr, 0);
  return took;
}

// Registered first, so its children inherit a process that has built no memory service yet.
void BM_MemoryRuntimeBuildCold(benchmark::State& state) {
  for (auto _ : state) {
    Container container;  // the container itself is not what is measured
    state.SetIterationTime(first_build_in_child(
        [&] { benchmark::DoNotOptimize(container.get<mem::MemoryRuntime>("memory.runtime")); }));
  }
}
BENCHMARK(BM_MemoryRuntimeBuildCold)->UseManualTime()->Iterations(40);

void BM_MemoryRuntimeHandBuiltCold(benchmark::State& state) {
  for (auto _ : state) {
    auto backend = std::make_shared<mem::backend::InMemoryBackend>();
    state.SetIterationTime(
        first_build_in_child([&] { benchmark::DoNotOptimize(hand_built_runtime(backend)); }));
  }
}
BENCHMARK(BM_MemoryRuntimeHandBuiltCold)->UseManualTime()->Iterations(40);

void BM_MemoryRuntimeBuildWarm(benchmark::State& state) {
  for (auto _ : state) {
    Container container;
    const auto start = Clock::now();
    benchmark::DoNotOptimize(container.get<mem::MemoryRuntime>("memory.runtime"));
    state.SetIterationTime(seconds_since(start));
  }
}
BENCHMARK(BM_MemoryRuntimeBuildWarm)->UseManualTime();

void BM_MemoryRuntimeHandBuilt(benchmark::State& state) {
  for (auto _ : state) {
    auto backend = std::make_shared<mem::backend::InMemoryBackend>();
    const auto start = Clock::now();
    benchmark::DoNotOptimize(hand_built_runtime(backend));
    state.SetIterationTime(seconds_since(start));
  }
}
BENCHMARK(BM_MemoryRuntimeHandBuilt)->UseManualTime();

void BM_MemoryRuntimeResolve(benchmark::State& state) {
  Container container;
  container.get<mem::MemoryRuntime>("memory.runtime");
  for (auto _ : state) {
    benchmark::DoNotOptimize(container.get<mem::MemoryRuntime>("memory.runtime"));
  }
}
BENCHMARK(BM_MemoryRuntimeResolve);

// An SQLite file with its tables, made once and opened by each iteration.
const std::string& sqlite_file() {
  static const std::string path = [] {
    const auto file = std::filesystem::temp_directory_path() /
                      ("korvel-wiring-bench-" + std::to_string(getpid()) + ".db");
    std::filesystem::remove(file);
    mem::backend::SQLiteBackend(file.string()).close();
    return file.string();
  }();
  return path;
}

void BM_SqliteBackendOpen(benchmark::State& state) {
  const std::string& path = sqlite_file();
  for (auto _ : state) {
    const auto start = Clock::now();
    auto backend = std::make_shared<mem::backend::SQLiteBackend>(path);
    state.SetIterationTime(seconds_since(start));
    backend->close();
  }
}
BENCHMARK(BM_SqliteBackendOpen)->UseManualTime();

void BM_MemoryRuntimeBuildSqlite(benchmark::State& state) {
  const korvel::Value config = {{"memory", {{"backend", "sqlite"}, {"url", sqlite_file()}}}};
  for (auto _ : state) {
    Container container;
    container.config().load(config);
    const auto start = Clock::now();
    benchmark::DoNotOptimize(container.get<mem::MemoryRuntime>("memory.runtime"));
    state.SetIterationTime(seconds_since(start));
    container.get<mem::backend::MemoryBackend>("memory.backend")->close();
  }
}
BENCHMARK(BM_MemoryRuntimeBuildSqlite)->UseManualTime();

// 20,000 records, half in each of two tenants: about 200 characters of a 5,000-word vocabulary.
std::shared_ptr<mem::backend::InMemoryBackend> corpus() {
  static const auto backend = [] {
    auto store = std::make_shared<mem::backend::InMemoryBackend>();
    std::vector<mem::MemoryRecord> records;
    const auto now = mem::memory_now();
    for (int i = 0; i < 20'000; ++i) {
      std::mt19937 generator(static_cast<unsigned>(i));
      std::uniform_int_distribution<int> word(0, 4999);
      std::string text;
      for (int w = 0; w < 30; ++w) text += (w ? " w" : "w") + std::to_string(word(generator));
      records.push_back({.id = "m" + std::to_string(i),
                         .content = std::move(text),
                         .memory_type = mem::MemoryType::EVENT,
                         .tenant = i % 2 ? "beta" : "acme",
                         .created_at = now.minus_ms(i),
                         .updated_at = now.minus_ms(i)});
    }
    korvel::async::run(store->put_many(std::move(records)));
    return store;
  }();
  return backend;
}

const mem::TenantContext ACME{.tenant_id = "acme"};

void BM_RuntimeSearch(benchmark::State& state, bool through_container) {
  auto backend = corpus();
  Container container;
  container.use_memory_backend(backend);
  auto runtime = container.get<mem::MemoryRuntime>("memory.runtime");
  auto bare = std::make_shared<mp::SearchPipeline>(
      std::make_shared<mem::MemoryReadRepository>(backend),
      mp::SearchPipelineParts{.planner = std::make_shared<mem::MemoryRulePlanner>(),
                              .graph = std::make_shared<mem::MemoryGraph>(),
                              .policy_store = backend});
  const auto query = mem::MemorySearchQuery::make({.text = "w17 w4242 w9"});
  for (auto _ : state) {
    if (through_container) {
      benchmark::DoNotOptimize(korvel::async::run(runtime->search(query, ACME)));
    } else {
      mp::SearchRequest request{.query = query, .context = ACME};
      benchmark::DoNotOptimize(korvel::async::run(bare->execute(request)));
    }
  }
}
BENCHMARK_CAPTURE(BM_RuntimeSearch, container, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RuntimeSearch, hand, false)->Unit(benchmark::kMillisecond);

}  // namespace
