// The PostgreSQL backend against a real server; what every backend promises is in the
// conformance suite.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "korvel/async/async.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/infrastructure/postgres/connection.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/memory/backend/postgres/internal/row_codec.hpp"
#include "korvel/memory/backend/postgres/internal/statements.hpp"
#include "korvel/memory/backend/postgres/postgres.hpp"
#include "support/manual_clock.hpp"
#include "support/postgres_server.hpp"
#include "support/raised.hpp"

namespace korvel::memory::backend {
namespace {

namespace ka = korvel::async;
namespace pg = korvel::infrastructure::postgres;
using host::Timestamp;
using korvel::test_support::PostgresServer;
using korvel::test_support::raised;

const Timestamp T0 = Timestamp::naive(2024, 5, 1, 12);

MemoryRecord rec(std::string id, std::string tenant = "default") {
  return {.id = std::move(id),
          .content = "content",
          .tenant = std::move(tenant),
          .created_at = T0,
          .updated_at = T0};
}

// A record with every field set away from its default.
MemoryRecord every_field() {
  return {.id = "full",
          .content = "tea at 5 \"quoted\" 'single' \\ ünïcode",
          .memory_type = MemoryType::PREFERENCE,
          .tenant = "acme",
          .version = 7,
          .metadata = {{"b", 1}, {"a", {1.5, "x", nullptr}}, {"f", 30000.0}},
          .created_at = T0,
          .updated_at = T0.plus_ms(1.5),
          .category = "food",
          .tags = {"t1", "t2"},
          .user_id = "u1",
          .session_id = "s1",
          .source_id = "src",
          .source_type = "chat",
          .source_reliability = 0.75,
          .is_confirmed = true,
          .is_disputed = true,
          .related_to = {"r"},
          .derived_from = {"d"},
          .contradicts = {"c"},
          .supports = {"s"},
          .importance_score = 0.25,
          .confidence_score = 0.5,
          .quality_score = 1.0,
          .embedding = std::vector<double>{0.1, -2.5, 1e-05},
          .ttl = 3600,
          .lifecycle = LifecycleState::ARCHIVED,
          .previous_version = "v0",
          .accessed_at = T0.plus_ms(60'000),
          .expires_at = T0.plus_ms(3'600'000),
          .archived_at = T0.plus_ms(120'000.25),
          .deleted_at = T0.plus_ms(180'000),
          .needs_review = true,
          .is_archived = true,
          .is_deleted = true};
}

std::string fresh() { return PostgresServer::shared().fresh_schema_dsn(); }

// The record reads' head: every record column by name.
const std::string SELECT_RECORDS =
    "SELECT id, content, memory_type, tenant, version, metadata_json, created_at, updated_at, "
    "category, tags_json, user_id, session_id, source_id, source_type, source_reliability, "
    "is_confirmed, is_disputed, related_to_json, derived_from_json, contradicts_json, "
    "supports_json, importance_score, confidence_score, quality_score, embedding_json, ttl, "
    "lifecycle, previous_version, accessed_at, expires_at, archived_at, deleted_at, needs_review, "
    "is_archived, is_deleted FROM memory_records";

// Runs `sql` on a connection of its own and returns the rows' first column.
std::vector<std::string> sql(std::string dsn, std::string text) {
  auto body = [](std::string dsn, std::string text) -> ka::Task<std::vector<std::string>> {
    auto c = co_await pg::Connection::open(dsn);
    const pg::Statement statement{.text = text};
    pg::Result r = co_await c->execute(statement);
    std::vector<std::string> out;
    for (int i = 0; i < r.rows(); ++i) out.emplace_back(r.text(i, 0));
    co_return out;
  };
  return ka::run(body(std::move(dsn), std::move(text)));
}

TEST(PostgresSchema, FirstUseCreatesTheTablesAndIndexesOnce) {
  const std::string dsn = fresh();
  PostgresBackend store(dsn);
  EXPECT_TRUE(ka::run(store.tenants()).empty());
  EXPECT_EQ(
      sql(dsn,
          "SELECT table_name FROM information_schema.tables WHERE table_schema = "
          "current_schema() ORDER BY 1"),
      (std::vector<std::string>{"memory_feedback", "memory_records", "memory_scoring_policy"}));
  EXPECT_EQ(sql(dsn,
                "SELECT count(*) FROM information_schema.columns WHERE table_schema = "
                "current_schema() AND table_name = 'memory_records'"),
            std::vector<std::string>{"35"});
  const std::string key_columns =
      "SELECT a.attname FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid AND "
      "a.attnum = ANY(i.indkey) WHERE i.indrelid = 'memory_records'::regclass AND i.indisprimary "
      "ORDER BY 1";
  EXPECT_EQ(sql(dsn, key_columns), (std::vector<std::string>{"id", "tenant"}));
  const std::string indexes =
      "SELECT indexname FROM pg_indexes WHERE schemaname = current_schema() ORDER BY 1";
  const std::vector<std::string> expected = {"idx_created_at",      "idx_feedback_tenant_result",
                                             "idx_memory_type",     "idx_tenant",
                                             "idx_tenant_created",  "memory_feedback_pkey",
                                             "memory_records_pkey", "memory_scoring_policy_pkey"};
  EXPECT_EQ(sql(dsn, indexes), expected);

  // Another instance, and this one after close, run the schema again and change nothing.
  ka::run(store.put(rec("m1")));
  store.close();
  EXPECT_EQ(ka::run(store.count()), 1);
  PostgresBackend second(dsn);
  EXPECT_EQ(ka::run(second.count()), 1);
  EXPECT_EQ(sql(dsn, indexes), expected);
}

TEST(PostgresSchema, ReKeysATableKeyedByIdAlone) {
  const std::string columns =
      "(id TEXT NOT NULL, content TEXT NOT NULL, memory_type TEXT NOT NULL, tenant TEXT NOT NULL "
      "DEFAULT 'default', version INTEGER NOT NULL DEFAULT 1, metadata_json JSONB NOT NULL "
      "DEFAULT '{}', created_at TIMESTAMP NOT NULL, updated_at TIMESTAMP NOT NULL, category TEXT, "
      "tags_json JSONB, user_id TEXT, session_id TEXT, source_id TEXT, source_type TEXT, "
      "source_reliability REAL, is_confirmed BOOLEAN, is_disputed BOOLEAN, related_to_json JSONB, "
      "derived_from_json JSONB, contradicts_json JSONB, supports_json JSONB, importance_score "
      "REAL, confidence_score REAL, quality_score REAL, embedding_json JSONB, ttl INTEGER, "
      "lifecycle TEXT, previous_version TEXT, accessed_at TIMESTAMP, expires_at TIMESTAMP, "
      "archived_at TIMESTAMP, deleted_at TIMESTAMP, needs_review BOOLEAN, is_archived BOOLEAN, "
      "is_deleted BOOLEAN";
  const std::string row =
      "INSERT INTO memory_records (id, content, memory_type, created_at, updated_at) VALUES "
      "('old', 'kept', 'fact', '2024-05-01 12:00:00', '2024-05-01 12:00:00')";
  struct Case {
    const char* name;
    std::string key;
    std::vector<std::string> key_after;  // empty: the first operation fails
  };
  const std::vector<Case> cases = {
      {"id alone", ", PRIMARY KEY (id))", {"id", "tenant"}},
      {"no key", ")", {}},
      {"id alone under another name", ", CONSTRAINT my_key PRIMARY KEY (id))", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dsn = fresh();
    sql(dsn, "CREATE TABLE memory_records " + columns + c.key);
    sql(dsn, row);
    PostgresBackend store(dsn);
    const std::string key_columns =
        "SELECT a.attname FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid AND "
        "a.attnum = ANY(i.indkey) WHERE i.indrelid = 'memory_records'::regclass AND "
        "i.indisprimary ORDER BY 1";
    if (std::string(c.name) == "id alone under another name") {
      EXPECT_THROW(ka::run(store.get("old")), pg::PostgresError);
      EXPECT_EQ(sql(dsn, key_columns), std::vector<std::string>{"id"});
      continue;
    }
    auto back = ka::run(store.get("old"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->content, "kept");
    EXPECT_EQ(sql(dsn, key_columns), c.key_after);
  }
}

TEST(PostgresBackend, ConcurrentFirstOperationsShareOnePoolAndOneSchemaRun) {
  PostgresBackend store(fresh(), {.max_connections = 4});
  auto body = [](PostgresBackend& store) -> ka::Task<void> {
    std::vector<ka::TaskHandle<void>> puts;
    for (int i = 0; i < 16; ++i) puts.push_back(ka::spawn(store.put(rec("m" + std::to_string(i)))));
    for (auto& put : puts) co_await put;
  };
  ka::run(body(store));
  EXPECT_EQ(ka::run(store.count()), 16);
}

// The number of sessions of the server waiting for a lock, read from a connection outside any
// transaction.
ka::Task<int> lock_waiters(pg::Connection& watcher) {
  pg::Result r = co_await watcher.execute(
      {.text = "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'"});
  co_return std::stoi(std::string(r.text(0, 0)));
}

// Polls until `n` sessions wait for a lock (the wait itself is what is tested, not its speed).
ka::Task<void> until_waiting(pg::Connection& watcher, int n) {
  while (co_await lock_waiters(watcher) < n) co_await ka::sleep(20);
}

TEST(PostgresSchema, AnotherBackendCreatingTheSchemaMeanwhileIsWaitedFor) {
  const std::string dsn = fresh();
  PostgresBackend store(dsn);
  auto body = [](PostgresBackend& store, std::string dsn) -> ka::Task<void> {
    // Another process's backend in the middle of its schema run: its first statement done, not
    // yet committed.
    auto rival = co_await pg::Connection::open(dsn);
    co_await rival->execute({.text = "BEGIN"});
    co_await rival->execute(internal::SCHEMA_LOCK);
    co_await rival->execute(internal::SCHEMA_STATEMENTS.front());
    auto first = ka::spawn(store.put(rec("m1")));
    auto watcher = co_await pg::Connection::open(dsn);
    co_await until_waiting(*watcher, 1);
    co_await rival->execute({.text = "COMMIT"});
    co_await first;  // the tables the other process created, used as they are
    EXPECT_EQ(co_await store.count(), 1);
  };
  ka::run(body(store, dsn));
  EXPECT_EQ(sql(dsn, "SELECT count(*) FROM pg_indexes WHERE schemaname = current_schema()"),
            std::vector<std::string>{"8"});
}

TEST(PostgresBackend, BatchesSharingKeysInOtherOrdersBothStore) {
  const std::string dsn = fresh();
  PostgresBackend one(dsn), two(dsn);
  std::vector<MemoryRecord> up, down;
  for (int i = 0; i < 4; ++i) {
    up.push_back(rec("k" + std::to_string(i)));
    up.back().content = "up";
  }
  for (auto it = up.rbegin(); it != up.rend(); ++it) {
    down.push_back(*it);
    down.back().content = "down";
  }
  ka::run(one.put_many(up));
  ka::run(two.count());  // its schema run is done before the rows are held
  auto body = [&]() -> ka::Task<void> {
    // A third session holds k0, so both batches are under way, each waiting for a key, when it
    // lets go: a batch written in its caller's order would hold k3..k1 and wait for k0, and the
    // other hold k0 and wait for k1.
    auto holder = co_await pg::Connection::open(dsn);
    co_await holder->execute({.text = "BEGIN"});
    co_await holder->execute(
        {.text = "UPDATE memory_records SET content = 'held' WHERE id = 'k0'"});
    auto first = ka::spawn(one.put_many(up));
    auto second = ka::spawn(two.put_many(down));
    auto watcher = co_await pg::Connection::open(dsn);
    co_await until_waiting(*watcher, 2);
    co_await holder->execute({.text = "COMMIT"});
    co_await first;
    co_await second;
  };
  ka::run(body());
  // The later batch wrote every row after the earlier one: each row holds the same batch.
  std::set<std::string> contents;
  for (const auto& r : ka::run(one.entries())) contents.insert(r->content);
  EXPECT_EQ(contents.size(), 1u);
  EXPECT_TRUE(contents.contains("up") || contents.contains("down"));
}

TEST(PostgresBackend, RoundTripsEveryFieldAndReadsNullsAsDefaults) {
  korvel::test_support::ManualWallClock clock{T0.as_aware()};
  const std::string dsn = fresh();
  PostgresBackend store(dsn);
  const MemoryRecord full = every_field();
  ka::run(store.put(full));
  auto back = ka::run(store.get("full", "acme"));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(*back, full);
  // Stored as naive UTC whatever the server's TimeZone, and an aware time lands on the same row.
  EXPECT_EQ(sql(dsn, "SELECT created_at::text FROM memory_records"),
            std::vector<std::string>{"2024-05-01 12:00:00"});
  auto aware = full;
  aware.created_at = T0.as_aware();
  ka::run(store.put(aware));
  EXPECT_EQ(ka::run(store.get("full", "acme"))->created_at, T0);

  sql(dsn,
      "INSERT INTO memory_records (id, content, memory_type, tenant, created_at, updated_at, "
      "category, tags_json, user_id, source_id, source_type, source_reliability, is_confirmed, "
      "is_disputed, related_to_json, derived_from_json, contradicts_json, supports_json, "
      "importance_score, confidence_score, quality_score, lifecycle, needs_review, is_archived, "
      "is_deleted) VALUES ('bare', 'c', 'fact', 'default', '2024-05-01 12:00:00', '2024-05-01 "
      "12:00:00', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, '[]', NULL, "
      "NULL, NULL, NULL, NULL, NULL, NULL), ('zero', 'c', 'event', 'default', '2024-05-01 "
      "12:00:00', '2024-05-01 12:00:00', '', '[]', '', '', '', 0.0, false, false, '[]', '[]', "
      "'[]', '[]', 0, 0, 0, '', false, false, false)");
  auto bare = ka::run(store.get("bare"));
  ASSERT_NE(bare, nullptr);
  auto defaults = rec("bare");
  defaults.content = "c";
  EXPECT_EQ(*bare, defaults);
  auto zero = ka::run(store.get("zero"));
  EXPECT_EQ(zero->source_reliability, 0.0);
  EXPECT_EQ(zero->lifecycle, LifecycleState::CREATED);

  sql(dsn, "UPDATE memory_records SET memory_type = 'gossip' WHERE id = 'zero'");
  EXPECT_THROW(ka::run(store.get("zero")), ValueError);
  EXPECT_THROW(ka::run(store.entries()), ValueError);
}

TEST(PostgresBackend, ABatchIsStoredWholeOrNotAtAll) {
  PostgresBackend store(fresh());
  auto ok = rec("a");
  auto bad = rec("b");
  bad.version = std::int64_t{1} << 40;  // beyond the INTEGER column: the server refuses it
  EXPECT_THROW(ka::run(store.put_many({ok, bad, rec("c")})), pg::PostgresError);
  EXPECT_EQ(ka::run(store.count()), 0);
  ka::run(store.put_many({rec("a"), rec("b"), rec("a", "acme")}));
  EXPECT_EQ(ka::run(store.count_all_tenants()), 3);
  ka::run(store.put_many({}));
}

// A batch is written a statement per run of distinct keys; each record lands as its own put
// would: every field and NULL kept apart from empty, a key written twice ends as its last write,
// and a refused write fails the batch even when a later write of its key is fine.
TEST(PostgresBackend, ABatchWritesEachRecordAsAPutWould) {
  korvel::test_support::ManualWallClock clock{T0.as_aware()};
  PostgresBackend store(fresh());
  auto awkward = rec("{\"a\",NULL}\\ ,");
  awkward.content = "NULL";
  awkward.tags = {"{", "}", "\"", "\\", ",", "NULL", " "};
  awkward.metadata = {{"k", "{\"x\": [1, 2]}"}};
  awkward.session_id = "";
  auto first = rec("a");
  first.content = "first";
  auto last = rec("a");
  last.content = "last";
  last.version = 3;
  ka::run(store.put_many({every_field(), first, awkward, rec("a", "acme"), last}));
  EXPECT_EQ(*ka::run(store.get("full", "acme")), every_field());
  EXPECT_EQ(*ka::run(store.get(awkward.id)), awkward);
  EXPECT_EQ(*ka::run(store.get("a")), last);
  EXPECT_EQ(ka::run(store.count_all_tenants()), 4);

  auto refused = rec("b");
  refused.version = std::int64_t{1} << 40;
  EXPECT_THROW(ka::run(store.put_many({rec("c"), refused, rec("b")})), pg::PostgresError);
  EXPECT_EQ(ka::run(store.get("c")), nullptr);
  EXPECT_EQ(ka::run(store.get("b")), nullptr);
}

// This server has no vector extension: a text domain named "vector" stands in for its type, so
// the vector statements of put and put_many run against the server.
TEST(PostgresBackend, AVectorComesFromTheSameWriteAsItsRow) {
  const std::string dsn = fresh();
  ka::run(PostgresBackend(dsn).tenants());
  sql(dsn, "CREATE DOMAIN vector AS text");
  sql(dsn, "ALTER TABLE memory_records ADD COLUMN embedding vector");
  PostgresBackend store(dsn, {.enable_pgvector = true, .vector_size = 2});
  EXPECT_THROW(ka::run(store.tenants()), RuntimeError);  // the extension itself is refused
  const auto with = [](std::string id, std::optional<std::vector<double>> embedding) {
    auto r = rec(std::move(id));
    r.embedding = std::move(embedding);
    return r;
  };
  ka::run(store.put(with("p", std::vector<double>{0.5, 1.0})));
  ka::run(store.put(with("q", std::vector<double>{0.5, 1.0})));
  ka::run(store.put(with("q", std::nullopt)));
  ka::run(
      store.put_many({with("a", std::vector<double>{1.0, 2.0}), with("b", std::nullopt),
                      with("a", std::vector<double>{3.0, 4.0}),
                      with("b", std::vector<double>{5.0, 6.0}), with("c", std::vector<double>{})}));
  EXPECT_EQ(
      sql(dsn, "SELECT id || ' ' || coalesce(embedding, 'null') FROM memory_records ORDER BY id"),
      (std::vector<std::string>{"a [3.0,4.0]", "b [5.0,6.0]", "c null", "p [0.5,1.0]", "q null"}));
}

TEST(PostgresBackend, PutsWaitingForAConnectionCommitTogetherAndFailAlone) {
  PostgresBackend store(fresh(), {.max_connections = 1});
  auto body = [](PostgresBackend& store) -> ka::Task<std::vector<bool>> {
    std::vector<ka::TaskHandle<void>> puts;
    for (int i = 0; i < 12; ++i) {
      auto r = rec("m" + std::to_string(i));
      if (i == 5) r.version = std::int64_t{1} << 40;  // refused by the server
      puts.push_back(ka::spawn(store.put(std::move(r))));
    }
    std::vector<bool> stored;
    for (auto& put : puts) {
      try {
        co_await put;
        stored.push_back(true);
      } catch (const pg::PostgresError&) {
        stored.push_back(false);
      }
    }
    co_return stored;
  };
  const auto stored = ka::run(body(store));
  for (int i = 0; i < 12; ++i) EXPECT_EQ(stored[i], i != 5) << i;
  EXPECT_EQ(ka::run(store.count()), 11);
  EXPECT_EQ(ka::run(store.get("m5")), nullptr);
}

TEST(PostgresBackend, FeedbackKeepsItsFirstWriteAndListsTheEarliestFirst) {
  const std::string dsn = fresh();
  PostgresBackend store(dsn);
  const Feedback first{.id = "f1",
                       .result_id = "m1",
                       .type = FeedbackType::RELEVANT,
                       .comment = "good",
                       .timestamp = "2024-05-01T10:00:00",
                       .user_id = "u1"};
  const Feedback second{.id = "f1",
                        .result_id = "m2",
                        .type = FeedbackType::INCORRECT,
                        .comment = "wrong",
                        .timestamp = "2024-05-02T10:00:00",
                        .user_id = "u2",
                        .metadata = {{"q", "tea"}}};
  ka::run(store.put_feedback(first, "acme"));
  ka::run(store.put_feedback(second, "acme"));
  auto listed = ka::run(store.list_feedback("acme"));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], (Feedback{.id = "f1",
                                 .result_id = "m1",
                                 .type = FeedbackType::INCORRECT,
                                 .comment = "wrong",
                                 .timestamp = "2024-05-01T10:00:00",
                                 .user_id = "u1",
                                 .metadata = {{"q", "tea"}}}));

  for (int i = 149; i >= 0; --i) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2024-06-01T10:%02d:%02d", i / 60, i % 60);
    ka::run(store.put_feedback(
        {.id = "g" + std::to_string(i), .result_id = "m", .timestamp = stamp}, "bulk"));
  }
  auto earliest = ka::run(store.list_feedback("bulk"));
  ASSERT_EQ(earliest.size(), 100u);
  EXPECT_EQ(earliest.front().id, "g0");
  EXPECT_EQ(earliest.back().id, "g99");

  sql(dsn,
      "UPDATE memory_feedback SET comment = NULL, user_id = NULL, metadata_json = '' WHERE "
      "id = 'g0'");
  const auto nulls = ka::run(store.list_feedback("bulk", {.limit = 1}));
  EXPECT_EQ(nulls[0].comment, "");
  EXPECT_EQ(nulls[0].user_id, "");
  EXPECT_EQ(nulls[0].metadata, Value::object());
  sql(dsn, "UPDATE memory_feedback SET type = 'meh' WHERE id = 'g5'");
  EXPECT_THROW(ka::run(store.list_feedback("bulk")), ValueError);
}

TEST(PostgresBackend, PgvectorRequestedWhereTheServerLacksIt) {
  // Refused before any connection when the backend has no vector column.
  PostgresBackend unreachable("host=127.0.0.1 port=1 user=x dbname=x");
  EXPECT_THROW(ka::run(unreachable.search({1.0})), NotImplementedError);

  const std::string dsn = fresh();
  PostgresBackend store(dsn, {.enable_pgvector = true, .vector_size = 3});
  EXPECT_TRUE(store.supports_vector_search());
  try {
    ka::run(store.tenants());
    GTEST_SKIP() << "this server has the vector extension";
  } catch (const RuntimeError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with(
        "pgvector requested but the 'vector' extension could not be enabled: "))
        << e.what();
    EXPECT_TRUE(std::string(e.what()).ends_with(
        ". Install pgvector on the PostgreSQL server or construct PostgresBackend with "
        "enable_pgvector=False."));
  }
  EXPECT_TRUE(store.supports_vector_search());
  EXPECT_EQ(sql(dsn, "SELECT count(*) FROM pg_indexes WHERE schemaname = current_schema()"),
            std::vector<std::string>{"8"});
  // Later operations go on without the schema statements (so without the vector column).
  EXPECT_TRUE(ka::run(store.tenants()).empty());
  EXPECT_EQ(sql(dsn,
                "SELECT count(*) FROM information_schema.columns WHERE table_schema = "
                "current_schema() AND column_name = 'embedding'"),
            std::vector<std::string>{"0"});
}

TEST(PostgresBackend, AWrongPasswordNeverShowsInErrorsOrLogs) {
  const std::string secret = "Zq9-not-the-password";
  const std::string dsn = "host=127.0.0.1 port=" + std::to_string(PostgresServer::shared().port()) +
                          " user=korvel dbname=postgres password=" + secret;
  logging::LogCapture capture;
  PostgresBackend store(dsn);
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      ka::run(store.count());
      ADD_FAILURE() << "the login must be refused";
    } catch (const pg::PostgresError& e) {
      EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos) << e.what();
    }
  }
  for (const auto& record : capture.records()) {
    EXPECT_EQ(record.message.find(secret), std::string::npos) << record.message;
  }
}

// Holds an exclusive lock on the records table until destroyed, so statements on it wait.
struct TableLock {
  explicit TableLock(std::string dsn) : dsn(std::move(dsn)) {}
  ka::Task<void> take() {
    connection = co_await pg::Connection::open(dsn);
    co_await connection->execute({.text = "BEGIN"});
    co_await connection->execute({.text = "LOCK TABLE memory_records IN ACCESS EXCLUSIVE MODE"});
  }
  ka::Task<void> release() { co_await connection->execute({.text = "COMMIT"}); }
  // Statements that wait for the lock. The server reads other sessions' activity once per
  // transaction, and this connection sits inside the locking one, so drop that snapshot first.
  ka::Task<std::string> waiting() {
    co_await connection->execute({.text = "SELECT pg_stat_clear_snapshot()"});
    pg::Result r = co_await connection->execute(
        {.text = "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'"});
    co_return std::string(r.text(0, 0));
  }
  std::string dsn;
  std::unique_ptr<pg::Connection> connection;
};

TEST(PostgresBackend, TimeOutsAndCancellationGiveTheConnectionUp) {
  const std::string dsn = fresh();
  // The statement time-out leaves room for a commit on a busy disk; the lock outlasts it anyway.
  PostgresBackend store(
      dsn, {.max_connections = 1, .acquire_timeout_ms = 100, .statement_timeout_ms = 1500});
  ka::run(store.tenants());
  PostgresBackend patient(dsn);  // the default time-outs, long enough to cancel its work first
  auto body = [](PostgresBackend& store, PostgresBackend& patient,
                 std::string dsn) -> ka::Task<void> {
    TableLock lock(dsn);
    co_await lock.take();
    // The one connection waits on the lock: a second operation finds none free.
    auto blocked = ka::spawn(store.put(rec("late")));
    co_await ka::sleep(50);
    EXPECT_THROW(co_await store.count(), TimeoutError);
    EXPECT_THROW(co_await blocked, TimeoutError);

    // A cancelled operation's statement is cancelled on the server too.
    auto cancelled = ka::spawn(patient.put(rec("cancelled")));
    std::string waiting = "0";
    for (int i = 0; i < 250 && waiting != "1"; ++i) {
      co_await ka::sleep(20);
      waiting = co_await lock.waiting();
    }
    EXPECT_EQ(waiting, "1");
    cancelled.cancel();
    EXPECT_THROW(co_await cancelled, ka::CancelledError);
    for (int i = 0; i < 100 && waiting != "0"; ++i) {
      co_await ka::sleep(20);
      waiting = co_await lock.waiting();
    }
    EXPECT_EQ(waiting, "0");
    co_await lock.release();

    co_await store.put(rec("after"));
    EXPECT_EQ(co_await store.count(), 1);
  };
  ka::run(body(store, patient, dsn));
}

TEST(PostgresBackend, AReadWaitingForAConnectionJudgesExpiryByTheClockOnceItHasOne) {
  // The one connection waits on a table lock for a put; a count and a query of the two newest
  // records wait for it meanwhile, and ten seconds pass, in which the newest, "lapsing", lapses.
  const std::string dsn = fresh();
  PostgresBackend store(dsn, {.max_connections = 1});
  test_support::ManualWallClock clock{T0.as_aware()};
  MemoryRecord lapsing = rec("lapsing");
  lapsing.created_at = T0.plus_ms(1000);
  lapsing.ttl = 5;
  ka::run(store.put_many({lapsing, rec("plain")}));
  auto body = [](PostgresBackend& store, test_support::ManualWallClock& clock,
                 std::string dsn) -> ka::Task<void> {
    TableLock lock(dsn);
    co_await lock.take();
    auto blocked = ka::spawn(store.put(rec("late")));
    std::string waiting = "0";
    for (int i = 0; i < 250 && waiting != "1"; ++i) {
      co_await ka::sleep(20);
      waiting = co_await lock.waiting();
    }
    EXPECT_EQ(waiting, "1");
    auto counted = ka::spawn(store.count());
    auto queried = ka::spawn(store.query({.limit = 2}));
    for (int i = 0; i < 3; ++i) co_await ka::yield_now();  // both wait for the connection
    clock.advance_ms(10'000);
    co_await lock.release();
    co_await blocked;
    EXPECT_EQ(co_await counted, 2);
    std::set<std::string> ids;
    for (const RecordRef& record : co_await queried) ids.insert(record->id);
    EXPECT_EQ(ids, (std::set<std::string>{"late", "plain"}));
  };
  ka::run(body(store, clock, dsn));
}

TEST(PostgresBackend, ASchemaRunThatLostItsConnectionRunsAgain) {
  const std::string dsn = fresh();
  PostgresBackend store(dsn);
  auto body = [](PostgresBackend& store, std::string dsn) -> ka::Task<void> {
    // Another session creating the table in an open transaction holds the schema's first
    // statement; that statement's connection is then cut.
    auto rival = co_await pg::Connection::open(dsn);
    co_await rival->execute({.text = "BEGIN"});
    co_await rival->execute({.text = "CREATE TABLE memory_records (id TEXT)"});
    auto first = ka::spawn(store.count("t"));
    auto watcher = co_await pg::Connection::open(dsn);
    std::string cut = "0";
    for (int i = 0; i < 250 && cut != "1"; ++i) {
      co_await ka::sleep(20);
      pg::Result r = co_await watcher->execute(
          {.text = "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                   "WHERE wait_event_type = 'Lock' AND query LIKE 'CREATE TABLE IF NOT EXISTS%'"});
      cut = std::string(r.text(0, 0));
    }
    EXPECT_EQ(cut, "1");
    EXPECT_THROW(co_await first, pg::PostgresError);
    co_await rival->execute({.text = "ROLLBACK"});

    co_await store.put(rec("after"));
    EXPECT_EQ(co_await store.count(), 1);
  };
  ka::run(body(store, dsn));
}

TEST(PostgresBackend, TextHoldingANulIsRefusedBeforeItReachesTheServer) {
  PostgresBackend store(fresh());
  auto secret = rec("m1", "acme");
  secret.content = "acme's secret";
  ka::run(store.put(secret));
  const std::string scoped("acme\0x", 6);
  auto nul_content = rec("m2", "acme");
  nul_content.content = std::string("a\0b", 3);
  // Cut at its NUL, each of these would read, replace or remove tenant "acme"'s record.
  EXPECT_THROW(ka::run(store.get("m1", scoped)), ValueError);
  EXPECT_THROW(ka::run(store.query({.tenant = scoped})), ValueError);
  EXPECT_THROW(ka::run(store.put(rec("m1", scoped))), ValueError);
  EXPECT_THROW(ka::run(store.delete_("m1", scoped)), ValueError);
  EXPECT_THROW(ka::run(store.put(nul_content)), ValueError);
  auto kept = ka::run(store.get("m1", "acme"));
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->content, "acme's secret");
  EXPECT_EQ(ka::run(store.count("acme")), 1);
}

TEST(PostgresBackend, ARowWithoutItsCreationTimeIsAClearError) {
  const std::string dsn = fresh();
  PostgresBackend store(dsn);
  ka::run(store.put(rec("m1")));
  // A table another writer made, without the NOT NULL.
  sql(dsn, "ALTER TABLE memory_records ALTER COLUMN created_at DROP NOT NULL");
  sql(dsn, "UPDATE memory_records SET created_at = NULL");
  try {
    ka::run(store.entries());
    ADD_FAILURE() << "the row was read";
  } catch (const ValueError& e) {
    EXPECT_EQ(std::string(e.what()),
              "memory_records row 'm1', column created_at: NULL, but every record has one");
  }
}

TEST(PostgresBackend, ReadsPreparedBeforeAColumnWasAddedGoOnWorking) {
  // A migration (or another backend adding its vector column) changes the table under reads a
  // pooled connection has already prepared: each read still answers, on that same connection.
  const std::string dsn = fresh();
  PostgresBackend store(dsn, {.max_connections = 1});
  ka::run(store.put(rec("m1")));
  const std::vector<std::pair<std::string, std::function<std::size_t()>>> reads = {
      {"get", [&] { return std::size_t(ka::run(store.get("m1")) != nullptr); }},
      {"get_batch",
       [&] {
         return ka::run(store.get_batch({"m1", "m2"})).size();
       }},
      {"entries", [&] { return ka::run(store.entries()).size(); }},
      {"entries of every tenant", [&] { return ka::run(store.entries_all_tenants()).size(); }},
      {"query", [&] { return ka::run(store.query()).size(); }},
  };
  for (const auto& [name, read] : reads) EXPECT_EQ(read(), 1u) << name;
  sql(dsn, "ALTER TABLE memory_records ADD COLUMN note TEXT");
  for (int round = 0; round < 2; ++round) {
    for (const auto& [name, read] : reads) {
      SCOPED_TRACE(name);
      try {
        EXPECT_EQ(read(), 1u);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    }
  }
  ka::run(store.put(rec("m2")));
  EXPECT_EQ(ka::run(store.get_batch({"m1", "m2"})).size(), 2u);
}

TEST(PostgresBackend, AStoredFieldOfAnotherShapeRaisesTheLibraryErrorNamingRowAndColumn) {
  struct Case {
    const char* column;
    const char* stored;  // SQL
    const char* error;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"tags_json", "'5'", "TypeError", "expected a list of text, got int"},
      {"related_to_json", "'[\"r\", 1]'", "TypeError", "item 1: expected str, got int"},
      {"embedding_json", "'1'", "TypeError", "expected a list of numbers, got int"},
      {"embedding_json", "'[\"x\"]'", "TypeError", "item 0: expected a number, got str"},
      {"embedding_json", "'[true, 0]'", "TypeError", "item 0: expected a number, got bool"},
      {"lifecycle", "'gone'", "ValueError", "'gone' is not a valid LifecycleState"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " = " + c.stored);
    const std::string dsn = fresh();
    PostgresBackend store(dsn);
    ka::run(store.put(rec("r")));
    sql(dsn, std::string("UPDATE memory_records SET ") + c.column + " = " + c.stored);
    const std::string expected =
        std::string(c.error) + ": memory_records row 'r', column " + c.column + ": " + c.reason;
    EXPECT_EQ(raised(store.get("r")), expected);
    EXPECT_EQ(raised(store.entries()), expected);
  }
}

TEST(PostgresStatements, QueryPlaceholdersFollowTheFilters) {
  const Timestamp now = Timestamp::naive(2024, 5, 10, 8);
  const std::string live = "(ttl IS NULL OR created_at + ttl * INTERVAL '1 second' >= ";
  struct Case {
    const char* name;
    QueryOptions options;
    std::string where;
    pg::Params params;
  };
  const std::vector<Case> cases = {
      {"default tenant", {}, "tenant = $1 AND " + live + "$2)", {"default", "2024-05-10 08:00:00"}},
      {"types, bound, limit",
       {.tenant = "acme",
        .types = {MemoryType::FACT, MemoryType::EVENT},
        .after = "2024-05-01T10:00:00+02:00",
        .limit = 20},
       "tenant = $1 AND memory_type IN ($2,$3) AND created_at >= $4 AND " + live + "$5)",
       {"acme", "fact", "event", "2024-05-01 08:00:00", "2024-05-10 08:00:00"}},
      {"unreadable after, then before",
       {.tenant = "", .after = "soon", .before = "2024-05-02"},
       "tenant = $1 AND created_at <= $2 AND " + live + "$3)",
       {"", "2024-05-02 00:00:00", "2024-05-10 08:00:00"}},
      {"within days",
       {.within_days = 2},
       "tenant = $1 AND created_at >= $2 AND " + live + "$3)",
       {"default", "2024-05-08 08:00:00", "2024-05-10 08:00:00"}},
      {"within days 0, limit 0",
       {.within_days = 0, .limit = 0},
       "tenant = $1 AND " + live + "$2)",
       {"default", "2024-05-10 08:00:00"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto built = internal::query_statement(c.options, now);
    std::string expected = SELECT_RECORDS + " WHERE " + c.where + " ORDER BY created_at DESC";
    if (c.options.limit) expected += " LIMIT " + std::to_string(*c.options.limit);
    EXPECT_EQ(built.text, expected);
    EXPECT_EQ(built.params, c.params);
  }
}

TEST(PostgresStatements, SearchPlaceholdersAndTheVectorText) {
  const Timestamp now = Timestamp::naive(2024, 5, 10, 8);
  const std::string head = SELECT_RECORDS +
                           " WHERE embedding IS NOT NULL AND tenant = $2 AND (ttl IS NULL "
                           "OR created_at + ttl * INTERVAL '1 second' >= $3) ";
  struct Case {
    SearchOptions options;
    std::string tail;
    pg::Params params;
  };
  const std::vector<Case> cases = {
      {{},
       "ORDER BY embedding <=> $1::vector, tenant, id LIMIT $4",
       {"[0.5]", "default", "2024-05-10 08:00:00", "10"}},
      {{.tenant = "acme", .limit = 3, .score_threshold = 0.0},
       "AND (1 - (embedding <=> $1::vector)) >= $4 ORDER BY embedding <=> $1::vector, tenant, id "
       "LIMIT $5",
       {"[0.5]", "acme", "2024-05-10 08:00:00", "0.0", "3"}},
  };
  for (const auto& c : cases) {
    const auto built = internal::search_statement("[0.5]", c.options, now);
    EXPECT_EQ(built.text, head + c.tail);
    EXPECT_EQ(built.params, c.params);
  }

  EXPECT_EQ(internal::vector_literal({0.5, -1.0, 2.25}), "[0.5,-1.0,2.25]");
  EXPECT_EQ(internal::vector_literal({}), "[]");
  EXPECT_EQ(internal::vector_literal({0.0, -0.0, 1e-05, 1e16}), "[0.0,-0.0,1e-05,1e+16]");
  struct Bad {
    std::vector<double> embedding;
    const char* named;
  };
  const double inf = std::numeric_limits<double>::infinity();
  for (const Bad& bad : {Bad{{1.0, inf, std::nan("")}, "(inf)"}, Bad{{-inf}, "(-inf)"},
                         Bad{{std::nan(""), inf}, "(nan)"}}) {
    try {
      internal::vector_literal(bad.embedding);
      ADD_FAILURE() << bad.named;
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(bad.named), std::string::npos) << e.what();
    }
  }
}

TEST(PostgresStatements, FeedbackListPlaceholders) {
  struct Case {
    FeedbackQuery query;
    std::string text;
    pg::Params params;
  };
  const std::string head = "SELECT * FROM memory_feedback WHERE tenant = $1";
  const std::vector<Case> cases = {
      {{}, head + " ORDER BY created_at LIMIT $2", {"t", "100"}},
      {{.user = "u"}, head + " AND user_id = $2 ORDER BY created_at LIMIT $3", {"t", "u", "100"}},
      {{.result_id = "", .limit = 5, .user = "u"},
       head + " AND result_id = $2 AND user_id = $3 ORDER BY created_at LIMIT $4",
       {"t", "", "u", "5"}},
  };
  for (const auto& c : cases) {
    const auto built = internal::list_feedback_statement("t", c.query);
    EXPECT_EQ(built.text, c.text);
    EXPECT_EQ(built.params, c.params);
  }
}

}  // namespace
}  // namespace korvel::memory::backend
