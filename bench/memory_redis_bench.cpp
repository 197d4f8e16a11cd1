// The Redis memory backend against a real server that syncs its append-only file on every write:
// concurrent puts on one loop, batched puts, single gets, a tenant-wide query, and a count of every
// tenant of a store of many small tenants. Wall-clock time: most of it is the server's, syncing its
// log and answering. Goals: BM_RedisGet at most 1.2x BM_HiredisGetFloor, BM_RedisPutConcurrent and
// BM_RedisPutMany/500 at most 1.2x BM_HiredisPipelineFloor of as many records: bare hiredis sending
// the same commands to the same server, its argument lists built before the clock starts.
#include <benchmark/benchmark.h>
#include <hiredis/hiredis.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "korvel/async/async.hpp"
#include "korvel/memory/backend/redis/internal/hash_format.hpp"
#include "korvel/memory/backend/redis/internal/keys.hpp"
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

// Every tenant's count on a store of many small tenants, one record each: the reads of the index
// sets and records go in batches across tenants, not a round trip per tenant.
void BM_RedisCountAllTenants(benchmark::State& state) {
  Setup setup;
  RedisBackend store{setup.server.url(), {.prefix = "bench-tenants:"}};
  const int tenants = static_cast<int>(state.range(0));
  std::vector<MemoryRecord> batch;
  for (int i = 0; i < tenants; ++i) batch.push_back(record("t" + std::to_string(i), 1));
  setup.loop.run_until_complete(store.clear_all_tenants());
  setup.loop.run_until_complete(store.put_many(std::move(batch)));
  for (auto _ : state) {
    const auto counted = setup.loop.run_until_complete(store.count_all_tenants());
    if (counted != tenants) state.SkipWithError("count_all_tenants lost records");
  }
  state.SetItemsProcessed(state.iterations() * tenants);
}
BENCHMARK(BM_RedisCountAllTenants)
    ->Arg(1000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A blocking hiredis connection to the shared server.
class BareConnection {
 public:
  BareConnection() {
    context_ = redisConnect("127.0.0.1", korvel::test_support::shared_redis_server().port());
    if (context_ == nullptr || context_->err != 0)
      throw std::runtime_error("hiredis: no connection");
  }
  ~BareConnection() { redisFree(context_); }
  BareConnection(const BareConnection&) = delete;
  BareConnection& operator=(const BareConnection&) = delete;

  void append(const std::vector<const char*>& argv, const std::vector<std::size_t>& lengths) {
    if (redisAppendCommandArgv(context_, static_cast<int>(argv.size()),
                               const_cast<const char**>(argv.data()), lengths.data()) != REDIS_OK) {
      throw std::runtime_error("hiredis: append failed");
    }
  }
  // Reads one reply and frees it; false for an error reply.
  bool read_one() {
    void* reply = nullptr;
    if (redisGetReply(context_, &reply) != REDIS_OK) throw std::runtime_error("hiredis: no reply");
    const bool ok = static_cast<redisReply*>(reply)->type != REDIS_REPLY_ERROR;
    freeReplyObject(reply);
    return ok;
  }

 private:
  redisContext* context_ = nullptr;
};

// One command's arguments, kept alive beside the pointer and length lists hiredis reads.
struct Argv {
  std::vector<std::string> words;
  std::vector<const char*> pointers;
  std::vector<std::size_t> lengths;
  explicit Argv(std::vector<std::string> command) : words(std::move(command)) {
    for (const auto& word : words) {
      pointers.push_back(word.data());
      lengths.push_back(word.size());
    }
  }
};

// What the backend sends for a batch of puts: MULTI, then per record HSET of every field, DEL of
// the older-layout key, PERSIST and SADD to the tenant's set, then EXEC.
std::vector<Argv> put_transaction(const korvel::memory::backend::internal::KeyScheme& keys,
                                  const std::string& tenant, int count) {
  std::vector<Argv> commands;
  commands.emplace_back(std::vector<std::string>{"MULTI"});
  for (int i = 0; i < count; ++i) {
    const MemoryRecord r = record(tenant, i);
    std::vector<std::string> hset = {"HSET", keys.record(r.tenant, r.id)};
    for (auto& text : korvel::memory::backend::internal::to_redis_hash(r)) hset.push_back(text);
    commands.emplace_back(std::move(hset));
    commands.emplace_back(std::vector<std::string>{"DEL", keys.legacy(r.tenant, r.id)});
    commands.emplace_back(std::vector<std::string>{"PERSIST", keys.record(r.tenant, r.id)});
    commands.emplace_back(std::vector<std::string>{"SADD", keys.index(r.tenant), r.id});
  }
  commands.emplace_back(std::vector<std::string>{"EXEC"});
  return commands;
}

void BM_HiredisPipelineFloor(benchmark::State& state) {
  BareConnection redis;
  const korvel::memory::backend::internal::KeyScheme keys("floor:");
  const auto commands = put_transaction(keys, "batched", static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (const auto& command : commands) redis.append(command.pointers, command.lengths);
    bool ok = true;
    for (std::size_t i = 0; i < commands.size(); ++i) ok = redis.read_one() && ok;
    if (!ok) state.SkipWithError("the server refused a command");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HiredisPipelineFloor)
    ->Arg(500)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_HiredisGetFloor(benchmark::State& state) {
  BareConnection redis;
  const korvel::memory::backend::internal::KeyScheme keys("floor:");
  for (const auto& command : put_transaction(keys, "single", 2)) {
    redis.append(command.pointers, command.lengths);
  }
  for (int i = 0; i < 2 * 4 + 2; ++i) redis.read_one();
  const Argv get({"HGETALL", keys.record("single", "m1")});
  for (auto _ : state) {
    redis.append(get.pointers, get.lengths);
    if (!redis.read_one()) state.SkipWithError("the server refused HGETALL");
  }
}
BENCHMARK(BM_HiredisGetFloor)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
