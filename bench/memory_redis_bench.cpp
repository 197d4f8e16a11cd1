// The Redis memory backend against a real server that syncs its append-only file on every write:
// concurrent puts on one loop, batched puts, single gets, and a tenant-wide query. Wall-clock
// time: most of it is the server's, syncing its log and answering.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/async.hpp"
#include "korvel/memory/backend/redis/redis.hpp"
#include "support/redis_server.hpp"

namespace {

using korvel::async::DefaultEventLoop;
using korvel::memory::MemoryRecord;
using korvel::memory::backend::RedisBackend;

const auto T0 = korvel::host::Timestamp::naive(2024, 5, 1, 12);

// A typical record: some text, tags, metadata and scores; no embedding.
MemoryRecord record(const std::string& tenant, int i) {
  return {.id = "m" + std::to_string(i),
          .content =
              "The user prefers green tea in the afternoon, noted in session " + std::to_string(i),
          .tenant = tenant,
          .metadata = korvel::Value{{"source", "chat"}, {"turn", i}},
          .created_at = T0.plus_ms(i),
          .updated_at = T0.plus_ms(i),
          .tags = {"preference", "drink"},
          .user_id = "u1",
          .importance_score = 0.7,
          .confidence_score = 0.9};
}

// The backend and the one loop every iteration runs on (the connection stays open).
struct Setup {
  korvel::test_support::RedisServer& server = korvel::test_support::shared_redis_server();
  DefaultEventLoop loop;
  RedisBackend store{server.url(), {.prefix = "bench:"}};
};

korvel::async::Task<void> put_concurrently(RedisBackend& store, int count, int round) {
  std::vector<korvel::async::TaskHandle<void>> puts;
  puts.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    puts.push_back(korvel::async::spawn(store.put(record("concurrent", round * count + i))));
  }
  for (auto& put : puts) co_await put;
}

void BM_RedisPutConcurrent(benchmark::State& state) {
  Setup setup;
  constexpr int kPuts = 1000;
  int round = 0;
  for (auto _ : state)
    setup.loop.run_until_complete(put_concurrently(setup.store, kPuts, round++ % 10));
  state.SetItemsProcessed(state.iterations() * kPuts);
}
BENCHMARK(BM_RedisPutConcurrent)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RedisPutMany(benchmark::State& state) {
  Setup setup;
  const int count = static_cast<int>(state.range(0));
  std::vector<MemoryRecord> batch;
  for (int i = 0; i < count; ++i) batch.push_back(record("batched", i));
  for (auto _ : state) setup.loop.run_until_complete(setup.store.put_many(batch));
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_RedisPutMany)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RedisGet(benchmark::State& state) {
  Setup setup;
  setup.loop.run_until_complete(setup.store.put(record("single", 1)));
  for (auto _ : state) {
    auto found = setup.loop.run_until_complete(setup.store.get("m1", "single"));
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_RedisGet)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RedisQueryTenant(benchmark::State& state) {
  Setup setup;
  const int count = static_cast<int>(state.range(0));
  for (int start = 0; start < count; start += 1000) {
    std::vector<MemoryRecord> batch;
    for (int i = start; i < std::min(count, start + 1000); ++i) batch.push_back(record("query", i));
    setup.loop.run_until_complete(setup.store.put_many(std::move(batch)));
  }
  for (auto _ : state) {
    auto found = setup.loop.run_until_complete(setup.store.query({.tenant = "query"}));
    if (static_cast<int>(found.size()) != count) state.SkipWithError("query lost records");
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_RedisQueryTenant)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
