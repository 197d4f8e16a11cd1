#include "korvel/memory/quota.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "korvel/async/gather.hpp"
#include "korvel/async/run.hpp"
#include "korvel/errors/memory.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/memory/backend/in_memory.hpp"
#include "korvel/memory/backend/postgres/postgres.hpp"
#include "korvel/memory/backend/sqlite/sqlite.hpp"
#include "support/child_process.hpp"
#include "support/postgres_server.hpp"
#include "support/statement_trace.hpp"

namespace korvel::memory {
namespace {

using async::run;

TEST(QuotaEnforcer, RefusesOnceAHoldingReachesItsLimit) {
  auto store = std::make_shared<backend::InMemoryBackend>();
  auto reads = std::make_shared<MemoryReadRepository>(store);
  MemoryWriteRepository writes(store);
  run(writes.store({.id = "a", .content = "abc", .tenant = "acme"}));
  run(writes.store({.id = "b", .content = "\xc3\xa9", .tenant = "acme"}));  // two bytes
  run(writes.store({.id = "c", .content = "zzzzzzzzzz", .tenant = "other"}));
  QuotaEnforcer quota(reads);

  struct Case {
    const char* name;
    MemoryScope scope;
    const char* message;  // empty: passes
  };
  const Case cases[] = {
      {"no limits", {.tenant_id = "acme"}, ""},
      {"below count", {.tenant_id = "acme", .max_memories = 3}, ""},
      {"at count",
       {.tenant_id = "acme", .max_memories = 2},
       "Memory quota exceeded for 'acme': 2 > 2"},
      {"zero for an empty tenant",
       {.tenant_id = "new", .max_memories = 0},
       "Memory quota exceeded for 'new': 0 > 0"},
      {"bytes below", {.tenant_id = "acme", .max_storage_bytes = 6}, ""},
      {"bytes at",
       {.tenant_id = "acme", .max_storage_bytes = 5},
       "Memory quota exceeded for 'acme': 5 > 5"},
      {"count first",
       {.tenant_id = "acme", .max_memories = 1, .max_storage_bytes = 1},
       "Memory quota exceeded for 'acme': 2 > 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      run(quota.check_quota(c.scope));
      EXPECT_STREQ(c.message, "");
    } catch (const errors::MemoryQuotaError& e) {
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_EQ(e.code(), "MEMORY_QUOTA_EXCEEDED");
    }
  }
}

// Puts `count` records of tenant "acme" at once, each within `max_records`; how many landed.
async::Task<int> put_together(backend::MemoryBackend& store, std::string prefix, int count,
                              std::int64_t max_records) {
  std::vector<async::Task<void>> puts;
  for (int i = 0; i < count; ++i) {
    puts.push_back(store.put_within_quota(
        {.id = fmt::format("{}{}", prefix, i), .content = "note", .tenant = "acme"}, max_records));
  }
  int landed = 0;
  for (const auto& outcome : co_await async::gather_settled(std::move(puts))) {
    const auto* error = std::get_if<std::exception_ptr>(&outcome);
    if (!error) {
      ++landed;
      continue;
    }
    try {
      std::rethrow_exception(*error);
    } catch (const errors::MemoryQuotaError& e) {
      EXPECT_EQ(e.code(), "MEMORY_QUOTA_EXCEEDED");
    }
  }
  co_return landed;
}

TEST(PutWithinQuota, StoresOnlyBelowTheLimitAndCountsOtherTenantsApart) {
  const auto dir = std::filesystem::temp_directory_path() / ("quota-" + host::uuid4_hex());
  std::filesystem::create_directories(dir);
  const std::vector<std::pair<const char*, std::shared_ptr<backend::MemoryBackend>>> stores = {
      {"in memory", std::make_shared<backend::InMemoryBackend>()},
      {"sqlite", std::make_shared<backend::SQLiteBackend>((dir / "one.db").string())}};
  for (const auto& [name, store] : stores) {
    SCOPED_TRACE(name);
    run(store->put({.id = "x", .content = "note", .tenant = "other"}));
    EXPECT_EQ(run(put_together(*store, "r", 8, 2)), 2);
    EXPECT_EQ(run(store->count("acme")), 2);
    EXPECT_EQ(run(store->count("other")), 1);
  }
  std::filesystem::remove_all(dir);
}

// Stores tenant "acme"'s live record "kept" and its record "lapsed", expired long ago.
void store_kept_and_lapsed(backend::MemoryBackend& store) {
  const auto long_ago = host::Timestamp::fromisoformat("2000-01-01T00:00:00+00:00");
  run(store.put({.id = "kept", .content = "note", .tenant = "acme"}));
  run(store.put({.id = "lapsed",
                 .content = "note",
                 .tenant = "acme",
                 .created_at = long_ago,
                 .updated_at = long_ago,
                 .ttl = 1}));
}

// Puts issued together are written in one transaction, which counts a tenant once and then keeps
// the count by its own writes: a record that replaces a live one adds nothing, one that replaces
// an expired record adds one, and a put without a limit counts for the puts after it.
TEST(PutWithinQuota, PutsIssuedTogetherKeepTheTenantsCountAsTheyWrite) {
  const auto dir = std::filesystem::temp_directory_path() / ("quota-" + host::uuid4_hex());
  std::filesystem::create_directories(dir);
  backend::SQLiteBackend store((dir / "one.db").string());
  store_kept_and_lapsed(store);
  const auto note = [](const char* id) {
    return MemoryRecord{.id = id, .content = "note", .tenant = "acme"};
  };
  std::vector<async::Task<void>> puts;
  puts.push_back(store.put_within_quota(note("lapsed"), 4));  // 1 live: lands, 2
  puts.push_back(store.put_within_quota(note("kept"), 4));    // replaces a live one: still 2
  puts.push_back(store.put(note("unlimited")));               // 3
  puts.push_back(store.put_within_quota(note("n1"), 4));      // 4
  puts.push_back(store.put_within_quota(note("n2"), 4));      // full
  puts.push_back(store.put_within_quota(note("kept"), 4));    // full, though it replaces
  const auto outcomes = run(async::gather_settled(std::move(puts)));
  std::vector<bool> landed;
  for (const auto& outcome : outcomes) {
    const auto* error = std::get_if<std::exception_ptr>(&outcome);
    landed.push_back(error == nullptr);
    if (error) EXPECT_THROW(std::rethrow_exception(*error), errors::MemoryQuotaError);
  }
  EXPECT_EQ(landed, (std::vector<bool>{true, true, true, true, false, false}));
  EXPECT_EQ(run(store.count("acme")), 4);
  std::filesystem::remove_all(dir);
}

// A wall clock that moves on by a second at every read once started, so a record with a ttl lapses
// part way through a batch of puts, at the same read on every run.
class TickingWallClock {
 public:
  explicit TickingWallClock(host::Timestamp start) : start_(start) {
    host::set_wall_clock([this] { return start_.plus_ms(1000.0 * (ticking_ ? reads_++ : 0)); });
  }
  ~TickingWallClock() { host::set_wall_clock({}); }
  TickingWallClock(const TickingWallClock&) = delete;
  TickingWallClock& operator=(const TickingWallClock&) = delete;

  void start() { ticking_ = true; }

 private:
  host::Timestamp start_;
  std::atomic<bool> ticking_{false};
  std::atomic<int> reads_{0};
};

// A batch counts a tenant once, and a record it counted leaves the count once it lapses: a place
// freed part way through the batch is taken by the next put (and only that one), while a tenant
// whose records all stay live refuses every put of the batch.
TEST(PutWithinQuota, APlaceFreedWhileABatchIsWrittenIsTakenByTheNextPut) {
  const auto start = host::Timestamp::utc(2024, 5, 1, 12);
  struct Case {
    const char* name;
    std::int64_t ttl;  // of the tenant's second record, in clock reads after the batch starts
    int landed;
  };
  const Case cases[] = {
      {"lapses part way", 20, 1},
      {"stays live", 100000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto dir = std::filesystem::temp_directory_path() / ("quota-" + host::uuid4_hex());
    std::filesystem::create_directories(dir);
    TickingWallClock clock(start);
    backend::SQLiteBackend store((dir / "one.db").string());
    const auto born = start.as_naive();
    run(store.put({.id = "kept",
                   .content = "note",
                   .tenant = "acme",
                   .created_at = born,
                   .updated_at = born}));
    run(store.put({.id = "lapsing",
                   .content = "note",
                   .tenant = "acme",
                   .created_at = born,
                   .updated_at = born,
                   .ttl = c.ttl}));
    std::vector<MemoryRecord> notes;
    for (int i = 0; i < 60; ++i) {
      notes.push_back({.id = fmt::format("n{}", i),
                       .content = "note",
                       .tenant = "acme",
                       .created_at = born,
                       .updated_at = born});
    }
    clock.start();
    std::vector<async::Task<void>> puts;
    for (auto& note : notes) puts.push_back(store.put_within_quota(std::move(note), 2));
    std::vector<bool> landed;
    for (const auto& outcome : run(async::gather_settled(std::move(puts)))) {
      const auto* error = std::get_if<std::exception_ptr>(&outcome);
      landed.push_back(error == nullptr);
      if (error) EXPECT_THROW(std::rethrow_exception(*error), errors::MemoryQuotaError);
    }
    EXPECT_FALSE(landed.front());
    EXPECT_FALSE(landed.back());
    EXPECT_EQ(std::count(landed.begin(), landed.end(), true), c.landed);
    EXPECT_EQ(run(store.count("acme")), 2);
    std::filesystem::remove_all(dir);
  }
}

// A batch counts a tenant once, however many of its records lapse while the batch is written:
// each lapsed record leaves the count by itself, so every place it frees is taken by a later put
// of the batch, and no more than those. Records without a ttl, beside those with one, never lapse,
// nor does a lapsing record the batch replaced, while live, by one without a ttl.
TEST(PutWithinQuota, ABatchCountsATenantOnceWhileItsRecordsLapse) {
  const auto start = host::Timestamp::utc(2024, 5, 1, 12);
  constexpr int kHeld = 40;
  struct Case {
    const char* name;
    int lapsing;   // of the tenant's records, how many lapse while the batch is written
    int replaced;  // of those, how many the batch's second puts replace, without a quota or a ttl
  };
  const Case cases[] = {
      {"ten lapse one by one", 10, 0},
      {"none lapse", 0, 0},
      {"five of ten replaced before they lapse", 10, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto dir = std::filesystem::temp_directory_path() / ("quota-" + host::uuid4_hex());
    std::filesystem::create_directories(dir);
    std::atomic<bool> batch_written{false};
    std::atomic<int> counts{0};
    const test_support::StatementTrace trace([&](const std::string& sql) {
      if (batch_written && sql.find("COUNT(*) FROM memory_records") != std::string::npos) ++counts;
    });
    TickingWallClock clock(start);
    backend::SQLiteBackend store((dir / "one.db").string());
    const auto born = start.as_naive();
    std::vector<MemoryRecord> held;
    for (int i = 0; i < kHeld; ++i) {
      MemoryRecord note{.id = fmt::format("h{}", i),
                        .content = "note",
                        .tenant = "acme",
                        .created_at = born,
                        .updated_at = born};
      if (i < c.lapsing) {
        note.ttl = i + 1;  // lapses once the clock has been read i + 2 times
      } else if (i % 2 == 0) {
        note.ttl = 100000;
      }
      held.push_back(std::move(note));
    }
    run(store.put_many(held));
    std::vector<async::Task<void>> puts;
    for (int i = 0; i < 30; ++i) {
      if (i >= 1 && i <= c.replaced) {  // the last lapsing ones, after the first put counted
        puts.push_back(store.put({.id = fmt::format("h{}", c.lapsing - i),
                                  .content = "kept",
                                  .tenant = "acme",
                                  .created_at = born,
                                  .updated_at = born}));
        continue;
      }
      puts.push_back(store.put_within_quota({.id = fmt::format("n{}", i),
                                             .content = "note",
                                             .tenant = "acme",
                                             .created_at = born,
                                             .updated_at = born},
                                            kHeld));
    }
    batch_written = true;
    clock.start();
    int landed = 0;
    for (const auto& outcome : run(async::gather_settled(std::move(puts)))) {
      const auto* error = std::get_if<std::exception_ptr>(&outcome);
      if (error) {
        EXPECT_THROW(std::rethrow_exception(*error), errors::MemoryQuotaError);
      } else {
        ++landed;
      }
    }
    batch_written = false;
    EXPECT_EQ(counts, 1);
    EXPECT_EQ(landed, c.lapsing);
    EXPECT_EQ(run(store.count("acme")), kHeld);
    std::filesystem::remove_all(dir);
  }
}

// Two connections on one file, each on a thread and loop of its own, store into one tenant at
// once: the count each write takes is inside its own write transaction, so the other connection
// cannot add a record between its count and its insert.
TEST(PutWithinQuota, TwoConnectionsOnOneFileNeverPassTheLimitTogether) {
  const auto dir = std::filesystem::temp_directory_path() / ("quota-" + host::uuid4_hex());
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "shared.db").string();
  backend::SQLiteBackend first(path);
  backend::SQLiteBackend second(path);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    run(first.clear("acme"));
    int landed_first = 0;
    int landed_second = 0;
    std::thread other([&] { landed_second = run(put_together(second, "b", 6, 3)); });
    landed_first = run(put_together(first, "a", 6, 3));
    other.join();
    EXPECT_EQ(landed_first + landed_second, 3);
    EXPECT_EQ(run(first.count("acme")), 3);
  }
  std::filesystem::remove_all(dir);
}

// Quota writes of one tenant on PostgreSQL, from several connections of one process and from two
// processes at once, never pass the limit between them: the count and the insert are one
// statement behind the tenant's lock on the database.
TEST(PostgresPutWithinQuota, TwoProcessesOfManyConnectionsNeverPassTheLimitTogether) {
  auto& server = test_support::PostgresServer::shared();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string dsn = server.fresh_schema_dsn();
    test_support::StartGate gate;
    std::vector<pid_t> children;
    for (const char* prefix : {"a", "b"}) {
      children.push_back(test_support::fork_child([&] {
        gate.wait();
        backend::PostgresBackend store(dsn, {.max_connections = 8});
        return run(put_together(store, prefix, 16, 10));
      }));
    }
    gate.open();
    int landed = 0;
    for (const pid_t child : children) {
      const int code = test_support::exit_code_of(child);
      ASSERT_GE(code, 0);
      landed += code;
    }
    EXPECT_EQ(landed, 10);
    backend::PostgresBackend store(dsn);
    EXPECT_EQ(run(store.count("acme")), 10);
  }
}

// The count judges expiry like every read: a lapsed record leaves a place, and a full tenant
// refuses even a write that would replace a live record, which stays as it was.
TEST(PostgresPutWithinQuota, CountsLiveRecordsOnlyAndRefusesWithoutWriting) {
  const std::string dsn = test_support::PostgresServer::shared().fresh_schema_dsn();
  backend::PostgresBackend store(dsn);
  store_kept_and_lapsed(store);
  run(store.put({.id = "elsewhere", .content = "note", .tenant = "other"}));
  run(store.put_within_quota({.id = "n1", .content = "note", .tenant = "acme"}, 2));
  try {
    run(store.put_within_quota({.id = "kept", .content = "changed", .tenant = "acme"}, 2));
    ADD_FAILURE() << "a full tenant took a write";
  } catch (const errors::MemoryQuotaError& error) {
    EXPECT_EQ(error.code(), "MEMORY_QUOTA_EXCEEDED");
  }
  EXPECT_EQ(run(store.get("kept", "acme"))->content, "note");
  EXPECT_EQ(run(store.count("acme")), 2);
}

}  // namespace
}  // namespace korvel::memory
