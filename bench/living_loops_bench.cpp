// Making and ending one loop while n others are alive (the process's list of living loops), at
// n = 1k, 4k, 16k and 64k: the cost is the same at every n. The loops are bare ones that run
// nothing, so that only the list's own work counts.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "korvel/async/event_loop.hpp"

namespace {

namespace ka = korvel::async;

// A loop that is made and ended, never run.
class IdleLoop final : public ka::EventLoop {
 public:
  double time() const override { return 0; }
  void call_soon(ka::Callback) override {}
  void call_soon_threadsafe(ka::Callback) override {}
  ka::TimerHandle call_later(double, ka::Callback) override { return {}; }
  void run_in_executor(ka::Callback, ka::Callback) override {}
  std::uint64_t watch(int, ka::Readiness, ka::Callback, ka::WatchOptions) override { return 1; }
  bool unwatch(int, ka::Readiness, std::uint64_t) override { return false; }
  void schedule(ka::internal::Runnable&) override {}
};

void MakeAndEndALoopBesideOthers(benchmark::State& state) {
  std::vector<std::unique_ptr<IdleLoop>> alive;
  for (int i = 0; i < state.range(0); ++i) alive.push_back(std::make_unique<IdleLoop>());
  for (auto _ : state) {
    IdleLoop loop;
    benchmark::DoNotOptimize(loop.serial());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(MakeAndEndALoopBesideOthers)->Arg(1'000)->Arg(4'000)->Arg(16'000)->Arg(64'000);

}  // namespace
