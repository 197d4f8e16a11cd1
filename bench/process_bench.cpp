// What starting a child costs the loop (the spawn call alone, manual time), in a host with 0 or
// 1024 MiB of touched heap: a plain child (posix_spawn), one tied to this process, and one tied
// in a network of its own. No start should cost more in the larger host.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "korvel/async/async.hpp"
#include "korvel/infrastructure/process/process.hpp"

namespace {

namespace ka = korvel::async;
namespace kp = korvel::infrastructure::process;

ka::Task<void> start_children(benchmark::State* state, kp::SpawnOptions options) {
  for (auto _ : *state) {
    const auto start = std::chrono::steady_clock::now();
    auto child = kp::Process::spawn({"/bin/true"}, options);
    const auto started = std::chrono::steady_clock::now();
    state->SetIterationTime(std::chrono::duration<double>(started - start).count());
    co_await child.wait();
  }
}

void run_with_heap(benchmark::State& state, const kp::SpawnOptions& options) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) << 20;
  std::unique_ptr<char[]> heap(new char[bytes + 1]);
  std::memset(heap.get(), 1, bytes + 1);  // every page present, as in a host that uses it
  benchmark::DoNotOptimize(heap.get());
  ka::run(start_children(&state, options));
}

kp::SpawnOptions quiet() {
  return {.stdin_mode = kp::Stdio::discard,
          .stdout_mode = kp::Stdio::discard,
          .stderr_mode = kp::Stdio::discard};
}

void BM_SpawnPlain(benchmark::State& state) { run_with_heap(state, quiet()); }

void BM_SpawnTied(benchmark::State& state) {
  kp::SpawnOptions options = quiet();
  options.end_with_parent = true;
  run_with_heap(state, options);
}

void BM_SpawnTiedInOwnNetwork(benchmark::State& state) {
  kp::SpawnOptions options = quiet();
  options.end_with_parent = true;
  options.private_network = kp::PrivateNetwork{.listeners = {3128}, .sockets = 1};
  run_with_heap(state, options);
}

}  // namespace

BENCHMARK(BM_SpawnPlain)->Arg(0)->Arg(1024)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpawnTied)->Arg(0)->Arg(1024)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpawnTiedInOwnNetwork)
    ->Arg(0)
    ->Arg(1024)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
