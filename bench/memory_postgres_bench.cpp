// The PostgreSQL memory backend against a real server on loopback (fsync on).
//
// Goals: a put under 1 ms; at least 6,000 concurrent puts and 25,000 batched records per
// second; a get under 150 us; the 21 newest of a 100,000-record tenant under 1 ms.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "korvel/async/async.hpp"
#include "korvel/memory/backend/postgres/postgres.hpp"
#include "support/postgres_server.hpp"

namespace {

namespace ka = korvel::async;
using korvel::memory::MemoryRecord;
using korvel::memory::backend::PostgresBackend;
using korvel::test_support::PostgresServer;

const korvel::host::Timestamp T0 = korvel::host::Timestamp::naive(2024, 5, 1, 12);

MemoryRecord record(std::string id, std::string tenant, int n = 0) {
  return {.id = std::move(id),
          .content = "the user prefers green tea in the afternoon, record " + std::to_string(n),
          .tenant = std::move(tenant),
          .metadata = {{"source", "chat"}, {"turn", n}},
          .created_at = T0.plus_ms(n * 1000.0),
          .updated_at = T0.plus_ms(n * 1000.0),
          .tags = {"tea", "preference"},
          .user_id = "u1",
          .importance_score = 0.5};
}

// One backend (and schema) shared by every benchmark of the run.
PostgresBackend& store() {
  static PostgresBackend backend(PostgresServer::shared().fresh_schema_dsn(),
                                 {.max_connections = 8});
  return backend;
}

ka::Task<void> put_loop(benchmark::State& state) {
  std::int64_t n = 0;
  for (auto _ : state) {
    MemoryRecord next = record("p" + std::to_string(n), "put");
    ++n;
    co_await store().put(std::move(next));
  }
}

void BM_PostgresPut(benchmark::State& state) { ka::run(put_loop(state)); }
BENCHMARK(BM_PostgresPut)->UseRealTime();

ka::Task<void> put_concurrent_loop(benchmark::State& state) {
  std::int64_t n = 0;
  for (auto _ : state) {
    std::vector<ka::TaskHandle<void>> puts;
    puts.reserve(256);
    for (int i = 0; i < 256; ++i) {
      puts.push_back(ka::spawn(store().put(record("c" + std::to_string(n++), "concurrent"))));
    }
    for (auto& put : puts) co_await put;
  }
  state.SetItemsProcessed(state.iterations() * 256);
}

// 256 puts at once on one loop, over the backend's 8 connections.
void BM_PostgresPutConcurrent(benchmark::State& state) { ka::run(put_concurrent_loop(state)); }
BENCHMARK(BM_PostgresPutConcurrent)->UseRealTime();

ka::Task<void> put_many_loop(benchmark::State& state) {
  const auto size = static_cast<int>(state.range(0));
  std::int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<MemoryRecord> batch;
    batch.reserve(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i) batch.push_back(record("b" + std::to_string(n++), "batch"));
    state.ResumeTiming();
    co_await store().put_many(std::move(batch));
  }
  state.SetItemsProcessed(state.iterations() * size);
}

void BM_PostgresPutMany(benchmark::State& state) { ka::run(put_many_loop(state)); }
BENCHMARK(BM_PostgresPutMany)->Arg(500)->UseRealTime();

ka::Task<void> get_loop(benchmark::State& state) {
  co_await store().put(record("g1", "get"));
  for (auto _ : state) benchmark::DoNotOptimize(co_await store().get("g1", "get"));
}

void BM_PostgresGet(benchmark::State& state) { ka::run(get_loop(state)); }
BENCHMARK(BM_PostgresGet)->UseRealTime();

ka::Task<void> window_loop(benchmark::State& state) {
  if (co_await store().count("window") < 100'000) {
    for (int start = 0; start < 100'000; start += 1000) {
      std::vector<MemoryRecord> batch;
      for (int i = start; i < start + 1000; ++i) {
        batch.push_back(record("w" + std::to_string(i), "window", i));
      }
      co_await store().put_many(std::move(batch));
    }
  }
  for (auto _ : state) {
    auto newest = co_await store().query({.tenant = "window", .limit = 21});
    if (newest.size() != 21) state.SkipWithError("the window is not 21 records");
  }
}

// The 21 newest records of a tenant holding 100,000.
void BM_PostgresWindow(benchmark::State& state) { ka::run(window_loop(state)); }
BENCHMARK(BM_PostgresWindow)->UseRealTime();

}  // namespace
