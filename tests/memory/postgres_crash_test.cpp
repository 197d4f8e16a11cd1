// Killing the PostgreSQL server mid-stream loses no acknowledged write, and the backend recovers.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "korvel/async/async.hpp"
#include "korvel/memory/backend/postgres/postgres.hpp"
#include "support/postgres_server.hpp"

namespace korvel::memory::backend {
namespace {

namespace ka = korvel::async;
using korvel::test_support::PostgresServer;

constexpr double TIMEOUT_MS = 2000;

MemoryRecord numbered(const std::string& id) {
  const auto t0 = host::Timestamp::naive(2024, 5, 1, 12);
  return {.id = id,
          .content = "record " + id + " " + std::string(200, 'x'),
          .tenant = "crash",
          .metadata = {{"id", id}, {"payload", std::string(500, 'p')}},
          .created_at = t0,
          .updated_at = t0,
          .tags = {id, "tag"},
          .importance_score = 0.5};
}

struct Stream {
  std::map<std::string, MemoryRecord> acknowledged;
  int failures = 0;
  int acknowledged_after_restart = 0;
  double slowest_failure_ms = 0;
};

struct Flags {
  bool stop = false;
  bool restarted = false;
};

// Writes until told to stop: single puts, or batches of `batch` records; records what the
// backend acknowledged and how long failing calls took.
ka::Task<void> write_stream(PostgresBackend& store, Stream& stream, Flags& flags,
                            std::string prefix, int batch) {
  for (int n = 0; !flags.stop; ++n) {
    std::vector<MemoryRecord> records;
    for (int i = 0; i < batch; ++i) {
      records.push_back(numbered(prefix + std::to_string(n) + "_" + std::to_string(i)));
    }
    const double started = ka::current_loop().time();
    try {
      if (batch == 1) {
        co_await store.put(records.front());
      } else {
        co_await store.put_many(records);
      }
      for (auto& record : records) stream.acknowledged.emplace(record.id, record);
      if (flags.restarted) ++stream.acknowledged_after_restart;
      continue;
    } catch (const std::exception&) {
      ++stream.failures;
      stream.slowest_failure_ms =
          std::max(stream.slowest_failure_ms, ka::current_loop().time() - started);
    }
    co_await ka::sleep(20);  // the server is away: try again shortly
  }
}

// Streams writes for `before_ms`, kills the server when `kill` is set, and streams on until the
// streams have failed (after a kill) or have each been acknowledged a few times (otherwise).
ka::Task<void> stream_for(PostgresBackend& store, Stream& singles, Stream& batches, bool kill,
                          bool restarted) {
  Flags flags{.restarted = restarted};
  auto a = ka::spawn(write_stream(store, singles, flags, "p", 1));
  auto b = ka::spawn(write_stream(store, batches, flags, "b", 25));
  if (kill) {
    co_await ka::sleep(400);
    auto& server = PostgresServer::shared();
    co_await ka::to_thread([&server] { server.kill_hard(); });
    co_await ka::sleep(300);
  } else {
    for (int i = 0; i < 200 && (singles.acknowledged_after_restart < 5 ||
                                batches.acknowledged_after_restart < 2);
         ++i) {
      co_await ka::sleep(25);
    }
  }
  flags.stop = true;
  co_await a;
  co_await b;
}

TEST(PostgresCrash, AcknowledgedWritesSurviveAKilledServer) {
  const std::string dsn = PostgresServer::shared().fresh_schema_dsn();
  PostgresBackend store(dsn, {.max_connections = 4,
                              .connect_timeout_ms = TIMEOUT_MS,
                              .acquire_timeout_ms = TIMEOUT_MS,
                              .statement_timeout_ms = TIMEOUT_MS});
  Stream singles, batches;
  ka::run(stream_for(store, singles, batches, /*kill=*/true, /*restarted=*/false));
  // The server starts again on the same folder; the backend keeps its pool.
  PostgresServer::shared().start();
  ka::run(stream_for(store, singles, batches, /*kill=*/false, /*restarted=*/true));

  EXPECT_GT(singles.failures + batches.failures, 0) << "the kill must interrupt the streams";
  EXPECT_LE(singles.slowest_failure_ms, TIMEOUT_MS + 500);
  EXPECT_LE(batches.slowest_failure_ms, TIMEOUT_MS + 500);
  EXPECT_GE(singles.acknowledged_after_restart, 5) << "the pool must recover";
  EXPECT_GE(batches.acknowledged_after_restart, 2);

  auto stored = ka::run(store.entries("crash"));
  std::map<std::string, MemoryRecord> by_id;
  for (const auto& record : stored) by_id.emplace(record->id, *record);
  for (const Stream* stream : {&singles, &batches}) {
    for (const auto& [id, record] : stream->acknowledged) {
      auto found = by_id.find(id);
      ASSERT_NE(found, by_id.end()) << "acknowledged " << id << " is lost";
      EXPECT_EQ(found->second, record) << id;
    }
  }
  // A batch is all or nothing: every stored batch record has all its siblings.
  for (const auto& [id, record] : by_id) {
    if (id.front() != 'b') continue;
    const std::string stem = id.substr(0, id.find('_') + 1);
    for (int i = 0; i < 25; ++i) EXPECT_TRUE(by_id.contains(stem + std::to_string(i))) << id;
  }
}

}  // namespace
}  // namespace korvel::memory::backend
