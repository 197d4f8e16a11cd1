// The loop's shutdown of 32k tasks that end one turn apart, beside the same work awaited by the
// main task (its floor). Virtual time: the tasks' sleeps take no real time, only the loop's own
// work counts.
//
// Shielded saves: each session is cancelled and flushes under `shield`; cancelled again, it stops
// waiting and leaves its save to run on, which the shutdown spares for its grace (the floor: main
// waits until every save has ended). Cleanups: each session flushes in its own cleanup, and the
// flushes outlast a 100 ms grace (the floor: main cancels the sessions and awaits them).
#include <benchmark/benchmark.h>

#include <vector>

#include "korvel/async/async.hpp"

namespace {

namespace ka = korvel::async;

constexpr int kSessions = 32'768;

struct Flushes {
  int ended = 0;
  ka::Event all_ended;
};

// Each ends 0.1 ms of loop time after the one before (one turn each), all within the grace.
ka::Task<void> flush(Flushes* flushes, int i) {
  co_await ka::sleep(1 + i * 0.1);
  if (++flushes->ended == kSessions) flushes->all_ended.set();
}

ka::Task<void> session(Flushes* flushes, int i, bool shielded) {
  try {
    co_await ka::sleep(3600e3);
  } catch (const ka::CancelledError&) {
  }
  if (shielded) {
    co_await ka::shield(flush(flushes, i));
  } else {
    co_await flush(flushes, i);
  }
}

ka::Task<void> await_quietly(ka::TaskHandle<void> handle) {
  try {
    co_await handle;
  } catch (const ka::CancelledError&) {
  }
}

// With `awaited`, main waits for the flushes itself; else it leaves them to the shutdown.
ka::Task<void> main_task(Flushes* flushes, bool shielded, bool awaited) {
  std::vector<ka::TaskHandle<void>> sessions;
  sessions.reserve(kSessions);
  for (int i = 0; i < kSessions; ++i) sessions.push_back(ka::spawn(session(flushes, i, shielded)));
  co_await ka::yield_now();
  if (shielded) {
    for (auto& s : sessions) s.cancel();
    for (int i = 0; i < 3; ++i) co_await ka::yield_now();  // the saves have begun
    for (auto& s : sessions) s.cancel();
    if (awaited) co_await flushes->all_ended.wait();
  } else if (awaited) {
    for (auto& s : sessions) s.cancel();
    for (auto& s : sessions) co_await await_quietly(std::move(s));
  }
}

void run_sessions(benchmark::State& state, bool shielded, bool awaited) {
  for (auto _ : state) {
    Flushes flushes;
    {
      ka::DefaultEventLoop loop(
          {.virtual_time = true, .shutdown_grace_ms = shielded ? 5000.0 : 100.0});
      loop.run_until_complete(main_task(&flushes, shielded, awaited));
      loop.shutdown();
    }
    if (flushes.ended != kSessions) state.SkipWithError("not every flush ended");
  }
}

void BM_ShieldedSavesSparedAtShutdown(benchmark::State& state) { run_sessions(state, true, false); }
void BM_ShieldedSavesAwaitedByMain(benchmark::State& state) { run_sessions(state, true, true); }
void BM_CleanupsPastTheGraceAtShutdown(benchmark::State& state) {
  run_sessions(state, false, false);
}
void BM_CleanupsAwaitedByMain(benchmark::State& state) { run_sessions(state, false, true); }

BENCHMARK(BM_ShieldedSavesSparedAtShutdown)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShieldedSavesAwaitedByMain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CleanupsPastTheGraceAtShutdown)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CleanupsAwaitedByMain)->Unit(benchmark::kMillisecond);

}  // namespace
