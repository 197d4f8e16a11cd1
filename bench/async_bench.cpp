// Costs of the runtime's basic operations. Each benchmark runs its loop inside one task on a fresh
// DefaultEventLoop (real time).
#include <benchmark/benchmark.h>

#include <vector>

#include "korvel/async/async.hpp"

namespace {

namespace ka = korvel::async;

ka::Task<int> immediate(int value) { co_return value; }

// Await a coroutine that completes without suspending.
ka::Task<void> await_inline(benchmark::State& state) {
  int sum = 0;
  for (auto _ : state) sum += co_await immediate(1);
  benchmark::DoNotOptimize(sum);
}

// Spawn a trivial task and await its end (two turns of the loop).
ka::Task<void> spawn_await(benchmark::State& state) {
  int sum = 0;
  for (auto _ : state) sum += co_await ka::spawn(immediate(1));
  benchmark::DoNotOptimize(sum);
}

// Hand a trivial job to the worker pool and resume with its result.
ka::Task<void> to_thread_round_trip(benchmark::State& state) {
  int sum = 0;
  for (auto _ : state) sum += co_await ka::to_thread([] { return 1; });
  benchmark::DoNotOptimize(sum);
}

// Put an item into a queue and get it back, neither waiting.
ka::Task<void> queue_put_get(benchmark::State& state) {
  ka::Queue<int> queue;
  int sum = 0;
  for (auto _ : state) {
    co_await queue.put(1);
    sum += co_await queue.get();
  }
  benchmark::DoNotOptimize(sum);
}

ka::Task<void> sleep_in_a_coroutine(double ms) { co_await ka::sleep(ms); }

ka::Task<void> await_cancelled(ka::TaskHandle<void> handle) {
  try {
    co_await handle;
  } catch (const ka::CancelledError&) {
  }
}

// Spawn 100,000 sleeping tasks, cancel them all and await each one's end. Argument 0: each task
// is a sleep; 1: each sleeps inside a coroutine of its own (one more level to unwind).
constexpr int kSleepers = 100'000;

ka::Task<void> cancel_sleepers(benchmark::State& state) {
  const bool wrapped = state.range(0) != 0;
  std::vector<ka::TaskHandle<void>> handles;
  handles.reserve(kSleepers);
  for (auto _ : state) {
    for (int index = 0; index < kSleepers; ++index) {
      handles.push_back(ka::spawn(wrapped ? sleep_in_a_coroutine(1e9) : ka::sleep(1e9)));
    }
    co_await ka::yield_now();  // every task is asleep now
    for (auto& handle : handles) handle.cancel();
    for (auto& handle : handles) co_await await_cancelled(std::move(handle));
    handles.clear();
  }
  state.counters["per_task"] = benchmark::Counter(
      kSleepers, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_AwaitInline(benchmark::State& state) { ka::run(await_inline(state)); }
void BM_SpawnAwait(benchmark::State& state) { ka::run(spawn_await(state)); }
void BM_ToThreadRoundTrip(benchmark::State& state) { ka::run(to_thread_round_trip(state)); }
void BM_QueuePutGet(benchmark::State& state) { ka::run(queue_put_get(state)); }
void BM_CancelSleepers(benchmark::State& state) { ka::run(cancel_sleepers(state)); }

BENCHMARK(BM_AwaitInline);
BENCHMARK(BM_SpawnAwait);
BENCHMARK(BM_ToThreadRoundTrip)->UseRealTime();
BENCHMARK(BM_QueuePutGet);
BENCHMARK(BM_CancelSleepers)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
