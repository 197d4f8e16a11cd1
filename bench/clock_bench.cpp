// Cost of reading the library's clocks: every duration measurement and cache expiry check reads
// the monotonic clock, every record stamp the wall clock.
#include <benchmark/benchmark.h>

#include "korvel/host/timestamp.hpp"

namespace {

void BM_MonotonicMs(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(korvel::monotonic_ms());
}
BENCHMARK(BM_MonotonicMs);

void BM_NowUtc(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(korvel::now_utc());
}
BENCHMARK(BM_NowUtc);

}  // namespace
