// The hot paths of the foundation services and the metric instruments: a cache hit, a store
// that evicts, and one recorded histogram or counter observation.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/async/task.hpp"
#include "korvel/foundation/cache/memory.hpp"
#include "korvel/observability/metrics/counters.hpp"
#include "korvel/observability/metrics/histograms.hpp"

namespace {

using korvel::Value;
using korvel::async::Task;
using korvel::foundation::cache::MemoryCache;

std::vector<std::string> make_keys(int count) {
  std::vector<std::string> keys;
  for (int i = 0; i < count; ++i) keys.push_back("kr:query:tenant-a:" + std::to_string(i));
  return keys;
}

Task<void> fill(MemoryCache& cache, const std::vector<std::string>& keys) {
  const Value answer = {{"answer", "cached text"}, {"n", 1}};
  for (const auto& key : keys) co_await cache.set(key, answer);
}

// The whole measured loop runs inside one task, so each iteration is one inline await.
Task<void> get_hits(benchmark::State& state, MemoryCache& cache,
                    const std::vector<std::string>& keys) {
  std::size_t i = 0;
  for (auto _ : state) {
    korvel::foundation::cache::CachedValue hit = co_await cache.get(keys[i]);
    benchmark::DoNotOptimize(hit);
    i = (i + 1) % keys.size();
  }
}

void BM_MemoryCacheGetHit(benchmark::State& state) {
  const auto keys = make_keys(1000);
  MemoryCache cache;
  korvel::async::run(fill(cache, keys));
  korvel::async::run(get_hits(state, cache, keys));
}
BENCHMARK(BM_MemoryCacheGetHit);

Task<void> set_evicting(benchmark::State& state, MemoryCache& cache,
                        const std::vector<std::string>& keys) {
  std::size_t i = 0;
  for (auto _ : state) {
    co_await cache.set(keys[i], Value(static_cast<int64_t>(i)));
    i = (i + 1) % keys.size();
  }
}

void BM_MemoryCacheSetEvict(benchmark::State& state) {
  // Twice as many keys as the bound, cycled: every store of a new key evicts the oldest entry.
  const auto keys = make_keys(20000);
  MemoryCache cache(10000);
  korvel::async::run(set_evicting(state, cache, keys));
}
BENCHMARK(BM_MemoryCacheSetEvict);

void BM_HistogramRecord(benchmark::State& state) {
  korvel::observability::metrics::Histogram histogram("request.duration_ms");
  double value = 0.0;
  for (auto _ : state) {
    histogram.record(value);
    value = value > 12000.0 ? 0.0 : value + 7.3;
  }
  benchmark::DoNotOptimize(histogram.count());
}
BENCHMARK(BM_HistogramRecord);

void BM_CounterRecord(benchmark::State& state) {
  korvel::observability::metrics::Counter counter("requests");
  for (auto _ : state) counter.record(1.0);
  benchmark::DoNotOptimize(counter.value());
}
BENCHMARK(BM_CounterRecord);

}  // namespace
