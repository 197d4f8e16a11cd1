// The loop's shutdown of 32k tasks that end one turn apart, beside the same work awaited by the
// main task (its floor). Virtual time: the tasks' sleeps take no real time, only the loop's own
// work counts.
//
// Shielded saves: each session is cancelled and flushes under `shield`; cancelled again, it stops
// waiting and leaves its save to run on, which the shutdown spares for its grace (the floor: main
// waits until every save has ended). Cleanups: each session flushes in its own cleanup, and the
// flushes outlast a 100 ms grace (the floor: main cancels the sessions and awaits them).
//
// Await chain: 32k tasks, each awaiting the next one, which it spawned; the shutdown cancels them
// all, and the cancel of each is passed on down what it awaits (the floor: main cancels the root
// and awaits it). Both build the chain first.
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

// A chain of `left` more links after this one, each awaiting the next; the last sets `built` and
// waits an hour.
ka::Task<void> chain_link(ka::Event* built, int left) {
  if (left > 0) {
    co_await ka::spawn(chain_link(built, left - 1));
  } else {
    built->set();
    co_await ka::sleep(3600e3);
  }
}

// With `cancelled_by_main`, main cancels the chain's root and awaits it; else it leaves the chain
// to the shutdown.
ka::Task<void> leave_chain(bool cancelled_by_main) {
  ka::Event built;
  auto root = ka::spawn(chain_link(&built, kSessions - 1));
  co_await built.wait();
  if (!cancelled_by_main) co_return;
  root.cancel();
  co_await await_quietly(std::move(root));
}

void run_chain(benchmark::State& state, bool cancelled_by_main) {
  for (auto _ : state) {
    ka::DefaultEventLoop loop({.virtual_time = true});
    loop.run_until_complete(leave_chain(cancelled_by_main));
    loop.shutdown();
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
void BM_AwaitChainAtShutdown(benchmark::State& state) { run_chain(state, false); }
void BM_AwaitChainCancelledByMain(benchmark::State& state) { run_chain(state, true); }

BENCHMARK(BM_ShieldedSavesSparedAtShutdown)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShieldedSavesAwaitedByMain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CleanupsPastTheGraceAtShutdown)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CleanupsAwaitedByMain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AwaitChainAtShutdown)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AwaitChainCancelledByMain)->Unit(benchmark::kMillisecond);

}  // namespace
