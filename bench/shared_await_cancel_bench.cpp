// One cancel over tasks that await shared tasks, at n and 4n tasks: it should cost 4 times as
// much, not 16 times (once per path). Virtual time: only the loop's own work counts.
//
// Fan-in: n tasks, each awaiting (through its own copy of the handle) the end of one chain of n
// links, all gathered by one task that main cancels. Lattice: n layers of 2 tasks, each awaiting
// both tasks of the layer below through a gather, cancelled by a deadline (wait_for) of main's.
// Both build the graph and cancel it; the floor sets the same graph up and lets the shutdown end
// it.
#include <benchmark/benchmark.h>

#include <vector>

#include "korvel/async/async.hpp"
#include "korvel/host/errors.hpp"

namespace {

namespace ka = korvel::async;

ka::Task<void> await_task(ka::TaskHandle<void> handle) { co_await handle; }

ka::Task<void> await_quietly(ka::TaskHandle<void> handle) {
  try {
    co_await handle;
  } catch (const ka::CancelledError&) {
  }
}

ka::Task<void> forever() { co_await ka::sleep(3600e3); }

ka::Task<void> await_both(ka::TaskHandle<void> left, ka::TaskHandle<void> right) {
  co_await ka::gather(await_task(std::move(left)), await_task(std::move(right)));
}

ka::Task<void> await_all(std::vector<ka::TaskHandle<void>> tops) {
  std::vector<ka::Task<void>> children;
  children.reserve(tops.size());
  for (auto& top : tops) children.push_back(await_task(std::move(top)));
  co_await ka::gather(std::move(children));
}

// With `cancelled`, main cancels the graph and awaits its end; else the shutdown ends it.
ka::Task<void> fan_in(int n, bool cancelled) {
  ka::TaskHandle<void> end = ka::spawn(forever());
  for (int i = 1; i < n; ++i) end = ka::spawn(await_task(std::move(end)));
  std::vector<ka::TaskHandle<void>> tops;
  tops.reserve(n);
  for (int i = 0; i < n; ++i) tops.push_back(ka::spawn(await_task(end)));
  auto all = ka::spawn(await_all(std::move(tops)));
  co_await ka::sleep(1);  // every task waits
  if (!cancelled) co_return;
  all.cancel();
  co_await await_quietly(std::move(all));
}

ka::Task<void> lattice(int layers, bool cancelled) {
  ka::TaskHandle<void> left = ka::spawn(forever()), right = ka::spawn(forever());
  for (int layer = 1; layer < layers; ++layer) {
    ka::TaskHandle<void> next_left = ka::spawn(await_both(left, right));
    right = ka::spawn(await_both(left, right));
    left = std::move(next_left);
  }
  if (!cancelled) {
    co_await ka::sleep(1);
    co_return;
  }
  try {
    co_await ka::wait_for(await_both(left, right), 1);
  } catch (const korvel::TimeoutError&) {
  }
}

template <ka::Task<void> (*Graph)(int, bool)>
void run_graph(benchmark::State& state, bool cancelled) {
  for (auto _ : state) {
    ka::DefaultEventLoop loop({.virtual_time = true});
    loop.run_until_complete(Graph(static_cast<int>(state.range(0)), cancelled));
    loop.shutdown();
  }
}

void BM_FanInCancelled(benchmark::State& state) { run_graph<fan_in>(state, true); }
void BM_FanInAtShutdown(benchmark::State& state) { run_graph<fan_in>(state, false); }
void BM_LatticeTimedOut(benchmark::State& state) { run_graph<lattice>(state, true); }
void BM_LatticeAtShutdown(benchmark::State& state) { run_graph<lattice>(state, false); }

BENCHMARK(BM_FanInCancelled)->Arg(4096)->Arg(16384)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FanInAtShutdown)->Arg(4096)->Arg(16384)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LatticeTimedOut)->Arg(2048)->Arg(8192)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LatticeAtShutdown)->Arg(2048)->Arg(8192)->Unit(benchmark::kMillisecond);

}  // namespace
