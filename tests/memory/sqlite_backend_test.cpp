// The SQLite backend on real files: schema, migration, coherence between connections, search.
#include "korvel/memory/backend/sqlite/sqlite.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/gather.hpp"
#include "korvel/async/handle.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/async/task.hpp"
#include "korvel/errors/memory.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/infrastructure/process/process.hpp"
#include "korvel/memory/candidate_rows.hpp"
#include "support/ends_in_child.hpp"
#include "support/manual_clock.hpp"
#include "support/no_thread_to_give.hpp"
#include "support/raised.hpp"
#include "support/read_only_opens.hpp"
#include "support/statement_trace.hpp"
#include "support/thread_count.hpp"

namespace korvel::memory::backend {
namespace {

namespace fs = std::filesystem;
using host::Timestamp;

const Timestamp T0 = Timestamp::naive(2024, 5, 1, 12);

// A database file in a fresh directory, removed with the fixture.
class TempDb {
 public:
  TempDb() : dir_(fs::temp_directory_path() / ("korvel-sqlite-" + host::uuid4())) {
    fs::create_directories(dir_);
  }
  ~TempDb() { fs::remove_all(dir_); }
  std::string path() const { return (dir_ / "memory.db").string(); }

 private:
  fs::path dir_;
};

// A plain connection of the test's own to the same file.
class Raw {
 public:
  explicit Raw(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
  ~Raw() { sqlite3_close(db_); }
  void exec(const std::string& sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
  }
  // SQLite's answer, with no wait for another connection's lock.
  int try_exec(const std::string& sql) {
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  }
  // `try_exec` of `sql`, answering whether it succeeded. What a failure left open is rolled back.
  bool attempt(const std::string& sql) {
    if (try_exec(sql) == SQLITE_OK) return true;
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(stmt, 0);
      out.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    sqlite3_finalize(stmt);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

MemoryRecord rec(std::string id, std::vector<double> embedding = {},
                 std::string tenant = "default") {
  MemoryRecord r{.id = std::move(id),
                 .content = "content",
                 .tenant = std::move(tenant),
                 .created_at = T0,
                 .updated_at = T0};
  if (!embedding.empty()) r.embedding = std::move(embedding);
  return r;
}

using async::run;
using test_support::raised;
using test_support::StatementTrace;

std::vector<std::string> ids_of(const std::vector<RecordRef>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r->id);
  return out;
}

TEST(SQLiteBackend, CreatesItsSchemaOnceAndKeepsRowsOnReopen) {
  TempDb db;
  {
    SQLiteBackend store(db.path());
    run(store.put(rec("m1")));
  }
  SQLiteBackend again(db.path());
  Raw raw(db.path());
  EXPECT_EQ(
      raw.column("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
      (std::vector<std::string>{"memory_feedback", "memory_record_stamps", "memory_record_writes",
                                "memory_records", "memory_scoring_policy"}));
  EXPECT_EQ(
      raw.column("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx%' "
                 "ORDER BY name"),
      (std::vector<std::string>{"idx_created_at", "idx_feedback_tenant_result", "idx_memory_type",
                                "idx_tenant", "idx_tenant_created", "idx_tenant_user"}));
  EXPECT_NE(run(again.get("m1")), nullptr);
  EXPECT_THROW(SQLiteBackend(db.path(), {.max_cached_vectors = -1}), ValueError);
  EXPECT_THROW(SQLiteBackend("/nonexistent-dir/x/memory.db"), SqliteError);
}

TEST(SQLiteBackend, RoundTripsEveryFieldAndHostileText) {
  TempDb db;
  SQLiteBackend store(db.path());
  const std::vector<std::string> hostile = {"it's",
                                            "a\"b",
                                            "x; DROP TABLE memory_records; --",
                                            "50%_",
                                            std::string("nul\0inside", 10),
                                            "žluťoučký 🐎"};
  for (const auto& text : hostile) {
    SCOPED_TRACE(text);
    MemoryRecord r = rec(text, {0.5, -1.25}, text);
    r.content = text;
    r.memory_type = MemoryType::EPISODE;
    r.metadata = {{"k", text}, {"n", 1}};
    r.tags = {text, "b"};
    r.user_id = text;
    r.session_id = "s";
    r.source_reliability = 0.0;
    r.is_confirmed = true;
    r.related_to = {"x"};
    r.importance_score = 0.75;
    r.ttl = 3600;
    r.lifecycle = LifecycleState::ARCHIVED;
    r.previous_version = "v0";
    r.accessed_at = T0.plus_ms(5);
    r.updated_at = T0.plus_ms(1.5);
    r.is_deleted = true;
    korvel::test_support::ManualWallClock clock{T0.as_aware()};
    run(store.put(r));
    auto back = run(store.get(text, text));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(*back, r);
  }
  EXPECT_EQ(run(store.tenants()).size(), hostile.size());
}

// The record table as earlier builds made it, with `id` as its id column and `key` (a table
// constraint, or nothing) after its columns.
std::string records_table_of_earlier_builds(const std::string& id, const std::string& key) {
  return "CREATE TABLE memory_records (" + id +
         ", content TEXT NOT NULL, memory_type TEXT NOT NULL, tenant TEXT NOT NULL DEFAULT "
         "'default', version INTEGER NOT NULL DEFAULT 1, metadata_json TEXT NOT NULL DEFAULT '{}', "
         "created_at TIMESTAMP NOT NULL, updated_at TIMESTAMP NOT NULL, category TEXT DEFAULT '', "
         "tags_json TEXT DEFAULT '[]', user_id TEXT DEFAULT '', session_id TEXT, source_id TEXT "
         "DEFAULT '', source_type TEXT DEFAULT '', source_reliability REAL DEFAULT 0.5, "
         "is_confirmed BOOLEAN DEFAULT FALSE, is_disputed BOOLEAN DEFAULT FALSE, related_to_json "
         "TEXT DEFAULT '[]', derived_from_json TEXT DEFAULT '[]', contradicts_json TEXT DEFAULT "
         "'[]', supports_json TEXT DEFAULT '[]', importance_score REAL DEFAULT 0.0, "
         "confidence_score REAL DEFAULT 0.0, quality_score REAL DEFAULT 0.0, embedding_json TEXT, "
         "ttl INTEGER, lifecycle TEXT DEFAULT 'created', previous_version TEXT, accessed_at "
         "TIMESTAMP, expires_at TIMESTAMP, archived_at TIMESTAMP, deleted_at TIMESTAMP, "
         "needs_review BOOLEAN DEFAULT FALSE, is_archived BOOLEAN DEFAULT FALSE, is_deleted "
         "BOOLEAN DEFAULT FALSE" +
         key + ")";
}

TEST(SQLiteBackend, MigratesAnIdKeyedTableInOneTransaction) {
  const std::string old_table = records_table_of_earlier_builds("id TEXT PRIMARY KEY", "");
  const std::string rows =
      "INSERT INTO memory_records (id, content, memory_type, tenant, created_at, updated_at, "
      "embedding_json) VALUES ('a', 'one', 'fact', 'acme', '2024-05-01T12:00:00', "
      "'2024-05-01T12:00:00', '[1.0, 2.0]'), ('b', 'two', 'event', 'default', "
      "'2024-05-01T12:00:00', '2024-05-01T12:00:00', NULL)";
  {
    TempDb db;
    {
      Raw raw(db.path());
      raw.exec(old_table);
      raw.exec(rows);
    }
    SQLiteBackend store(db.path());
    EXPECT_EQ(run(store.get("a", "acme"))->embedding, (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(run(store.get("b"))->memory_type, MemoryType::EVENT);
    run(store.put(rec("a")));  // the same id in another tenant is now a record of its own
    EXPECT_EQ(run(store.count_all_tenants()), 3);
    Raw raw(db.path());
    EXPECT_TRUE(
        raw.column("SELECT name FROM sqlite_master WHERE name = 'memory_records_legacy'").empty());
  }
  {
    // A copy that fails (the old table lacks columns) leaves the old table untouched.
    TempDb db;
    {
      Raw raw(db.path());
      raw.exec("CREATE TABLE memory_records (id TEXT PRIMARY KEY, content TEXT)");
      raw.exec("INSERT INTO memory_records VALUES ('a', 'kept')");
    }
    EXPECT_THROW(SQLiteBackend store(db.path()), SqliteError);
    Raw raw(db.path());
    EXPECT_EQ(raw.column("SELECT content FROM memory_records"), std::vector<std::string>{"kept"});
    EXPECT_TRUE(
        raw.column("SELECT name FROM sqlite_master WHERE name = 'memory_records_legacy'").empty());
  }
}

TEST(SQLiteBackend, SearchFollowsWritesOfAnotherConnection) {
  TempDb db;
  SQLiteBackend mine(db.path());
  SQLiteBackend theirs(db.path());
  run(mine.put(rec("near", {1.0, 0.0})));
  run(mine.put(rec("far", {0.0, 1.0})));
  EXPECT_EQ(ids_of(run(mine.search({1.0, 0.1}))), (std::vector<std::string>{"near", "far"}));

  // Their put changes only the vector (same updated_at and version): still re-read.
  run(theirs.put(rec("far", {1.0, 0.2})));
  EXPECT_EQ(ids_of(run(mine.search({1.0, 0.2}, {.limit = 1}))), std::vector<std::string>{"far"});
  run(theirs.put(rec("new", {1.0, 0.1})));
  EXPECT_EQ(ids_of(run(mine.search({1.0, 0.1}, {.limit = 1}))), std::vector<std::string>{"new"});
  run(theirs.delete_("new"));
  run(theirs.put(rec("near")));  // its vector removed
  EXPECT_EQ(ids_of(run(mine.search({1.0, 0.1}))), std::vector<std::string>{"far"});
  // A record read by a scan carries the vector of its own row.
  auto listed = run(mine.query());
  ASSERT_EQ(listed.size(), 2u);
  for (const auto& r : listed) {
    EXPECT_EQ(r->embedding.has_value(), r->id == "far") << r->id;
  }
  // A vector another program stored with NaN cannot be ranked: it is passed over.
  Raw(db.path()).exec(
      "INSERT INTO memory_records (id, content, memory_type, created_at, updated_at, "
      "embedding_json) VALUES ('nan', 'x', 'fact', '2024-05-01T12:00:00', '2024-05-01T12:00:00', "
      "'[NaN, 1.0]')");
  EXPECT_EQ(ids_of(run(mine.search({1.0, 0.1}))), std::vector<std::string>{"far"});
}

// Records the key count of every repair re-read run on connections opened while installed.
class RepairTrace {
 public:
  std::vector<std::size_t> batches() {
    std::lock_guard lock(mutex_);
    return batches_;
  }

 private:
  void seen(const std::string& text) {
    if (!text.starts_with("SELECT id, tenant, user_id, embedding_json")) return;
    std::size_t keys = 0;
    for (auto at = text.find("(tenant = ? AND id = ?)"); at != std::string::npos;
         at = text.find("(tenant = ? AND id = ?)", at + 1)) {
      ++keys;
    }
    if (keys == 0) return;  // the build, not a re-read
    std::lock_guard lock(mutex_);
    batches_.push_back(keys);
  }

  std::mutex mutex_;
  std::vector<std::size_t> batches_;
  StatementTrace trace_{[this](const std::string& text) { seen(text); }};
};

TEST(SQLiteBackend, RepairReReadsChangedRowsInBatchesOf500) {
  TempDb db;
  RepairTrace trace;
  SQLiteBackend store(db.path());
  std::vector<MemoryRecord> records;
  for (int i = 0; i < 1300; ++i) records.push_back(rec("m" + std::to_string(i), {1.0, 0.5}));
  run(store.put_many(records));
  run(store.search({1.0, 0.0}, {.limit = 1}));  // builds the cache
  Raw(db.path()).exec(
      "UPDATE memory_records SET updated_at = '2030-01-01T00:00:00' WHERE rowid <= 1201");
  run(store.get_batch({"m0"}));
  EXPECT_EQ(trace.batches(), (std::vector<std::size_t>{500, 500, 201}));
}

TEST(SQLiteBackend, StreamsWhenTooManyVectorsToCacheWithTheSameAnswer) {
  for (int cap : {3, 2}) {  // 3 vectors stored: cached, then streamed
    SCOPED_TRACE(cap);
    SQLiteBackend store(":memory:", {.max_cached_vectors = cap});
    run(store.put(rec("a", {1.0, 0.0})));
    run(store.put(rec("b", {0.8, 0.6})));
    run(store.put(rec("c", {0.0, 1.0})));
    run(store.put(rec("x", {1.0, 0.0}, "acme")));
    EXPECT_EQ(ids_of(run(store.search({1.0, 0.0}))), (std::vector<std::string>{"a", "b", "c"}));
    auto top = run(store.search({1.0, 0.0}, {.limit = 1}));
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0]->embedding, (std::vector<double>{1.0, 0.0}));
  }
}

TEST(SQLiteBackend, SearchRankingRules) {
  SQLiteBackend store;
  run(store.put(rec("b", {1.0, 0.0})));
  run(store.put(rec("a", {2.0, 0.0})));
  run(store.put(rec("c", {0.6, 0.8})));
  run(store.put(rec("neg", {-1.0, 0.0})));
  run(store.put(rec("zero", {0.0, 0.0})));
  auto own = rec("owned", {0.0, 1.0});
  own.user_id = "u1";
  run(store.put(own));

  struct Case {
    const char* name;
    SearchOptions options;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"ties by id, negatives last", {}, {"a", "b", "c", "owned", "neg"}},
      {"threshold equality passes", {.score_threshold = 0.6}, {"a", "b", "c"}},
      {"threshold above all", {.score_threshold = 1.5}, {}},
      {"limit", {.limit = 2}, {"a", "b"}},
      {"limit 0", {.limit = 0}, {}},
      {"owner", {.user = "u1"}, {"owned"}},
      {"empty owner matches empty owners", {.user = ""}, {"a", "b", "c", "neg"}},
      {"tenant", {.tenant = "acme"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids_of(run(store.search({1.0, 0.0}, c.options))), c.expected);
  }
}

TEST(SQLiteBackend, DimensionMismatchNamesTheStoredWidths) {
  SQLiteBackend store;
  run(store.put(rec("w8", std::vector<double>(8, 1.0))));
  run(store.put(rec("w4", std::vector<double>(4, 1.0))));
  run(store.put(rec("w4b", std::vector<double>(4, 2.0))));
  run(store.put(rec("zero", std::vector<double>(3, 0.0))));
  try {
    run(store.search({1.0, 1.0, 1.0}));
    FAIL() << "no error";
  } catch (const errors::MemoryEmbeddingDimensionError& e) {
    EXPECT_NE(
        std::string(e.what()).find("query has 3 dimensions but all 3 stored vector(s) have 4, 8"),
        std::string::npos)
        << e.what();
  }
  // One comparable vector: the others are ignored.
  run(store.put(rec("w3", {1.0, 0.0, 0.0})));
  EXPECT_EQ(ids_of(run(store.search({1.0, 1.0, 1.0}))), std::vector<std::string>{"w3"});
}

// The scoring views of every record, and the records they build, as a search reads them.
async::Task<std::size_t> candidate_records(SQLiteBackend* store) {
  auto rows = co_await store->query_candidate_rows();
  for (std::size_t i = 0; i < rows->views().size(); ++i) rows->record(i);
  co_return rows->views().size();
}

TEST(SQLiteBackend, AStoredFieldOfAnotherShapeRaisesTheLibraryErrorNamingRowAndColumn) {
  // Rows as another writer or a damaged file leaves them, met by every road a row is read by.
  struct Case {
    const char* column;
    const char* stored;  // SQL
    const char* error;
    const char* reason;  // how the message begins after the column
  };
  const std::vector<Case> cases = {
      {"tags_json", "'5'", "TypeError", "expected a list of text, got int"},
      {"related_to_json", "'[\"r\", 1]'", "TypeError", "item 1: expected str, got int"},
      {"supports_json", "'{\"a\": 1}'", "TypeError", "expected a list of text, got dict"},
      {"embedding_json", "'[\"x\"]'", "TypeError", "item 0: expected a number, got str"},
      {"embedding_json", "'[1, null]'", "TypeError", "item 1: expected a number, got NoneType"},
      {"importance_score", "'high'", "ValueError", "'high' is not a number"},
      {"quality_score", "''", "ValueError", "'' is not a number"},
      {"source_reliability", "'1e999 x'", "ValueError", "'1e999 x' is not a number"},
      {"confidence_score", "'0.5 and more'", "ValueError", "'0.5 and more' is not a number"},
      {"lifecycle", "'gone'", "ValueError", "'gone' is not a valid LifecycleState"},
      {"metadata_json", "'{'", "JSONDecodeError", "Expecting"},
      {"embedding_json", "'[true, 0]'", "TypeError", "item 0: expected a number, got bool"},
      {"embedding_json", "'5'", "TypeError", "expected a list of numbers, got int"},
      {"embedding_json", "'{\"a\": 1}'", "TypeError", "expected a list of numbers, got dict"},
      {"version", "'x'", "ValueError", "'x' is not a number"},
      {"ttl", "'abc'", "ValueError", "'abc' is not a number"},
      {"ttl", "9e999", "ValueError", "inf is out of range"},
      // A BLOB reads as the text its bytes spell.
      {"ttl", "X'3678'", "ValueError", "'6x' is not a number"},
      {"version", "X''", "ValueError", "'' is not a number"},
      {"importance_score", "X'6869676800'", "ValueError", "'high\\x00' is not a number"},
      {"confidence_score", "X'FF'", "ValueError", "'\\xff' is not a number"},
      // Read before the record, to tell whether it expired.
      {"created_at", "'garbage', ttl = 60", "ValueError", "Invalid isoformat string: 'garbage'"},
      // The column's numeric affinity stores these texts as numbers.
      {"created_at", "'20240501'", "ValueError", "Invalid isoformat string: 20240501"},
      {"created_at", "'2024.5', ttl = 60", "ValueError", "Invalid isoformat string: 2024.5"},
      {"updated_at", "'20240501'", "ValueError", "Invalid isoformat string: 20240501"},
      {"accessed_at", "'20240501'", "ValueError", "Invalid isoformat string: 20240501"},
      {"memory_type", "'bogus'", "ValueError", "'bogus' is not a valid MemoryType"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " = " + c.stored);
    TempDb db;
    run(SQLiteBackend(db.path()).put(rec("r", {1.0, 0.0})));
    Raw(db.path()).exec(fmt::format("UPDATE memory_records SET {} = {}", c.column, c.stored));
    const std::string expected =
        fmt::format("{}: memory_records row 'r', column {}: {}", c.error, c.column, c.reason);
    SQLiteBackend store(db.path());
    SQLiteBackend streaming(db.path(), {.max_cached_vectors = 0});
    const std::pair<const char*, std::function<std::string()>> reads[] = {
        {"get", [&] { return raised(store.get("r")); }},
        {"entries", [&] { return raised(store.entries()); }},
        {"search",
         [&] {
           return raised(store.search({1.0, 0.0}));
         }},
        {"streamed search",
         [&] {
           return raised(streaming.search({1.0, 0.0}));
         }},
        {"scoring rows", [&] { return raised(candidate_records(&store)); }},
        {"streamed scoring rows", [&] { return raised(candidate_records(&streaming)); }},
    };
    for (const auto& [name, read] : reads) {
      SCOPED_TRACE(name);
      EXPECT_EQ(read().substr(0, expected.size()), expected);
    }
  }
}

// A record as a test compares it: its id and vector.
std::string id_and_vector(const MemoryRecord& r) {
  std::string out = r.id + "[";
  if (r.embedding) {
    for (double v : *r.embedding) out += fmt::format("{} ", v);
  }
  return out + "];";
}

// One read of `tenant` (of `user`'s records, when given) as text: every record it finds, built as
// its caller would build it.
async::Task<std::string> tenant_read(SQLiteBackend* store, std::string read, std::string tenant,
                                     std::optional<std::string> user) {
  std::string out;
  if (read == "search") {
    const SearchOptions options{.tenant = tenant, .user = user};
    const auto found = co_await store->search({1.0, 0.0}, options);
    for (const auto& r : found) out += id_and_vector(*r);
  } else if (read == "query") {
    const QueryOptions options{.tenant = tenant, .user = user};
    const auto found = co_await store->query(options);
    for (const auto& r : found) out += id_and_vector(*r);
  } else if (read == "candidates") {
    const QueryOptions options{.tenant = tenant, .user = user};
    const auto found = co_await store->query_candidates(options);
    for (const auto& c : found) out += id_and_vector(c.hydrate());
  } else {
    const QueryOptions options{.tenant = tenant, .user = user};
    const auto rows = co_await store->query_candidate_rows(options);
    for (std::size_t i = 0; i < rows->views().size(); ++i) out += id_and_vector(*rows->record(i));
  }
  co_return out;
}

async::Task<void> answer_into(async::Task<std::string> task, std::string* answer) {
  *answer = co_await std::move(task);
}

// What the read answers, or what it raised.
std::string outcome(SQLiteBackend& store, const char* read, const char* tenant,
                    std::optional<std::string> user = std::nullopt) {
  std::string answer;
  const std::string error =
      raised(answer_into(tenant_read(&store, read, tenant, std::move(user)), &answer));
  return error.empty() ? answer : error;
}

constexpr const char* TENANT_READS[] = {"search", "query", "candidates", "candidate rows"};

// Tenant "default" holds "mine" and "mine2"; tenant "other" holds "fine" and "theirs".
void put_two_tenants(const std::string& path) {
  SQLiteBackend store(path);
  run(store.put(rec("mine", {1.0, 0.0})));
  run(store.put(rec("mine2", {0.6, 0.8})));
  run(store.put(rec("fine", {1.0, 0.0}, "other")));
  run(store.put(rec("theirs", {0.0, 1.0}, "other")));
}

TEST(SQLiteBackend, AnUnreadableVectorFailsOnlyTheReadsOfItsOwnTenant) {
  const struct {
    const char* stored;  // SQL
    const char* reason;
  } cases[] = {
      {R"('{"v": [0, 1]}')", "expected a list of numbers, got dict"},
      {"'5'", "expected a list of numbers, got int"},
      {"'true'", "expected a list of numbers, got bool"},
      {R"('[0, "x"]')", "item 1: expected a number, got str"},
  };
  for (const auto& c : cases) {
    // Met by the build of the cache, or by its repair after another writer's change.
    for (const bool built_before : {false, true}) {
      SCOPED_TRACE(std::string(c.stored) + (built_before ? ", cache built before" : ""));
      TempDb db;
      put_two_tenants(db.path());
      SQLiteBackend cached(db.path());
      SQLiteBackend streamed(db.path(), {.max_cached_vectors = 0});
      if (built_before) ASSERT_EQ(outcome(cached, "search", "other"), "fine[1 0 ];theirs[0 1 ];");
      Raw(db.path()).exec(
          fmt::format("UPDATE memory_records SET embedding_json = {}, updated_at = "
                      "'2024-05-02T00:00:00' WHERE id = 'theirs'",
                      c.stored));
      const std::string theirs = fmt::format(
          "TypeError: memory_records row 'theirs', column embedding_json: {}", c.reason);
      auto reads_of_other = [&] {
        for (const char* read : TENANT_READS) {
          SCOPED_TRACE(read);
          EXPECT_EQ(outcome(cached, read, "other"), theirs);
        }
      };
      // The other tenant reads first when the cache is cold, so its failing read builds it.
      if (!built_before) reads_of_other();
      EXPECT_EQ(outcome(cached, "search", "default"), "mine[1 0 ];mine2[0.6 0.8 ];");
      for (const char* read : TENANT_READS) {
        SCOPED_TRACE(read);
        EXPECT_EQ(outcome(cached, read, "default"), outcome(streamed, read, "default"));
      }
      if (built_before) reads_of_other();
    }
  }
}

TEST(SQLiteBackend, AnUnreadableVectorFailsNoReadThatLeavesItsRowOut) {
  // Tenant "other": "fine" of owner u1, and "theirs" of owner u2 (or of none), unreadable.
  for (const char* owner : {"'u2'", "NULL"}) {
    SCOPED_TRACE(owner);
    TempDb db;
    put_two_tenants(db.path());
    Raw(db.path()).exec(
        fmt::format("UPDATE memory_records SET user_id = 'u1' WHERE id = 'fine'; UPDATE "
                    "memory_records SET user_id = {}, embedding_json = '5', updated_at = "
                    "'2024-05-02T00:00:00' WHERE id = 'theirs'",
                    owner));
    SQLiteBackend cached(db.path());
    SQLiteBackend streamed(db.path(), {.max_cached_vectors = 0});
    for (const char* read : TENANT_READS) {
      SCOPED_TRACE(read);
      EXPECT_EQ(outcome(cached, read, "other", "u1"), "fine[1 0 ];");
      EXPECT_EQ(outcome(streamed, read, "other", "u1"), "fine[1 0 ];");
    }
  }
  // A candidate listing of the whole tenant holds the row, and only building its record fails.
  TempDb db;
  put_two_tenants(db.path());
  Raw(db.path()).exec("UPDATE memory_records SET embedding_json = '5' WHERE id = 'theirs'");
  SQLiteBackend cached(db.path());
  ASSERT_NE(outcome(cached, "search", "other").find("row 'theirs'"), std::string::npos);
  auto failure = [](auto build) {
    try {
      build();
    } catch (const host::Exception& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  const auto candidates = run(cached.query_candidates({.tenant = "other"}));
  const auto rows = run(cached.query_candidate_rows({.tenant = "other"}));
  ASSERT_EQ(candidates.size(), 2u);
  ASSERT_EQ(rows->views().size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const bool theirs = candidates[i].id == "theirs";
    EXPECT_EQ(failure([&] { candidates[i].hydrate(); }).find("row 'theirs'") != std::string::npos,
              theirs);
    EXPECT_EQ(failure([&] { rows->record(i); }).find("row 'theirs'") != std::string::npos,
              *rows->views()[i].id == "theirs");
  }
}

TEST(SQLiteBackend, AnUnreadableVectorLeavesTheCacheOnceMendedOrGone) {
  const struct {
    const char* name;
    std::function<void(const std::string& path, SQLiteBackend& cached)> mend;
    const char* found;  // the other tenant's search afterwards
  } cases[] = {
      // Only the vector changes: its stamp alone would not tell.
      {"mended by another writer",
       [](const std::string& path, SQLiteBackend&) {
         Raw(path).exec("UPDATE memory_records SET embedding_json = '[0, 1]' WHERE id = 'theirs'");
       },
       "fine[1 0 ];theirs[0 1 ];"},
      {"deleted by another writer",
       [](const std::string& path, SQLiteBackend&) {
         Raw(path).exec("DELETE FROM memory_records WHERE id = 'theirs'");
       },
       "fine[1 0 ];"},
      {"its vector removed by another writer",
       [](const std::string& path, SQLiteBackend&) {
         Raw(path).exec("UPDATE memory_records SET embedding_json = NULL WHERE id = 'theirs'");
       },
       "fine[1 0 ];"},
      {"put here",
       [](const std::string&, SQLiteBackend& cached) {
         run(cached.put(rec("theirs", {0.0, 1.0}, "other")));
       },
       "fine[1 0 ];theirs[0 1 ];"},
      {"deleted here",
       [](const std::string&, SQLiteBackend& cached) { run(cached.delete_("theirs", "other")); },
       "fine[1 0 ];"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDb db;
    put_two_tenants(db.path());
    Raw(db.path()).exec("UPDATE memory_records SET embedding_json = '5' WHERE id = 'theirs'");
    SQLiteBackend cached(db.path());
    SQLiteBackend streamed(db.path(), {.max_cached_vectors = 0});
    ASSERT_NE(outcome(cached, "search", "other").find("row 'theirs'"), std::string::npos);
    // Writes to the healthy tenant, here and by another writer, still reach the cache.
    run(cached.put(rec("mine2", {0.0, 1.0})));
    run(SQLiteBackend(db.path()).put(rec("new", {1.0, 0.5})));
    EXPECT_EQ(outcome(cached, "search", "default"), "mine[1 0 ];new[1 0.5 ];mine2[0 1 ];");
    c.mend(db.path(), cached);
    EXPECT_EQ(outcome(cached, "search", "other"), c.found);
    for (const char* tenant : {"default", "other"}) {
      for (const char* read : TENANT_READS) {
        SCOPED_TRACE(std::string(tenant) + " " + read);
        EXPECT_EQ(outcome(cached, read, tenant), outcome(streamed, read, tenant));
      }
    }
  }
}

// Once armed, runs an action on a connection's own thread just before a chosen statement begins,
// on the connections opened while it lives.
class BeforeStatement {
 public:
  // Runs `action` once, before the `nth` (from 1) statement from now whose text holds `marker`.
  void arm(std::string marker, int nth, std::function<void()> action) {
    std::lock_guard lock(mutex_);
    marker_ = std::move(marker);
    left_ = nth;
    action_ = std::move(action);
  }
  bool ran() {
    std::lock_guard lock(mutex_);
    return left_ == 0 && !action_;
  }

 private:
  void seen(const std::string& text) {
    std::function<void()> action;
    {
      std::lock_guard lock(mutex_);
      if (!action_ || text.find(marker_) == std::string::npos || --left_ > 0) return;
      action = std::move(action_);
      action_ = nullptr;
    }
    action();
  }

  std::mutex mutex_;
  std::string marker_;
  int left_ = 0;
  std::function<void()> action_;
  StatementTrace trace_{[this](const std::string& text) { seen(text); }};
};

// A record as the state tests compare it: its content and vector.
std::string state_of(const MemoryRecord& r) {
  std::string out = r.content + "[";
  if (r.embedding) {
    for (double v : *r.embedding) out += fmt::format("{} ", v);
  }
  return out + "]";
}

// The state of every record `read` ("search", "query", "candidates", "candidate rows") of the
// default tenant answers, by id; the search ranks by {1, 0} above `threshold`.
std::map<std::string, std::string> states_read(SQLiteBackend& store, const std::string& read,
                                               std::optional<double> threshold = std::nullopt) {
  std::map<std::string, std::string> out;
  if (read == "search") {
    for (const auto& r : run(store.search({1.0, 0.0}, {.score_threshold = threshold}))) {
      out[r->id] = state_of(*r);
    }
  } else if (read == "query") {
    for (const auto& r : run(store.query())) out[r->id] = state_of(*r);
  } else if (read == "candidates") {
    for (const auto& c : run(store.query_candidates())) out[c.id] = state_of(c.hydrate());
  } else {
    const auto rows = run(store.query_candidate_rows());
    for (std::size_t i = 0; i < rows->views().size(); ++i) {
      out[std::string(*rows->views()[i].id)] = state_of(*rows->record(i));
    }
  }
  return out;
}

MemoryRecord state(std::string id, std::string content, std::vector<double> embedding) {
  MemoryRecord r = rec(std::move(id), std::move(embedding));
  r.content = std::move(content);
  return r;
}

TEST(SQLiteBackend, AReadAnswersOneStoredStateWhatADifferentConnectionCommitsMeanwhile) {
  // Another writer rewrites "K" from "v0" [1, 0] to "v1" [0, 1] just before a later statement of
  // the read begins: the winners' rows of a search, or the row cache's first statement (after the
  // vector cache's) in a candidate listing. A read holding one snapshot keeps that writer out
  // until it ends (its commit finds the file busy); a read of several snapshots returns "v1" with
  // the vector "v0" was ranked or cached with. A cold listing builds each cache in a transaction
  // of its own, so the writer commits as the row cache's build begins, and the listing answers
  // "v1" whole: the vector cache learns it by the stamps inside the listing's snapshot.
  const std::string winners = "is_deleted FROM memory_records WHERE (tenant = ? AND id = ?)";
  const std::string version = "PRAGMA data_version";
  const std::string row_build = ", rowid FROM memory_records WHERE typeof(tenant) = 'text'";
  const struct {
    const char* read;
    std::optional<std::int64_t> max_cached_vectors;
    bool warm;  // the caches built, then another writer's change repaired
    const std::string& marker;
    int nth;
    int written;  // what the writer's commit answers
  } cases[] = {
      {"search", std::nullopt, false, winners, 1, SQLITE_BUSY},
      {"search", std::nullopt, true, winners, 1, SQLITE_BUSY},
      {"search", 0, false, winners, 1, SQLITE_BUSY},
      {"candidates", std::nullopt, false, row_build, 1, SQLITE_OK},
      {"candidates", std::nullopt, true, version, 2, SQLITE_BUSY},
      {"candidate rows", std::nullopt, true, version, 2, SQLITE_BUSY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}{}{}", c.read, c.max_cached_vectors ? ", streamed" : "",
                             c.warm ? ", repaired" : ""));
    TempDb db;
    BeforeStatement between;
    SQLiteBackend reader(db.path(), {.max_cached_vectors = c.max_cached_vectors});
    run(reader.put(state("K", "v0", {1.0, 0.0})));
    run(reader.put(state("f", "f", {0.0, 1.0})));
    if (c.warm) {
      states_read(reader, c.read);
      Raw(db.path()).exec("UPDATE memory_records SET importance_score = 0.5 WHERE id = 'f'");
    }
    Raw writer(db.path());
    int written = SQLITE_OK;
    between.arm(c.marker, c.nth, [&] {
      written = writer.try_exec(
          "UPDATE memory_records SET content = 'v1', embedding_json = '[0.0, 1.0]', updated_at = "
          "'2030-01-01T00:00:00' WHERE id = 'K'");
    });
    // A search ranks by the state it returns: "v1" is below the threshold.
    const auto found = states_read(reader, c.read, 0.9);
    ASSERT_TRUE(between.ran());
    EXPECT_EQ(written, c.written);
    ASSERT_TRUE(found.contains("K"));
    EXPECT_EQ(found.at("K"), c.written == SQLITE_OK ? "v1[0 1 ]" : "v0[1 0 ]");
  }
}

TEST(SQLiteBackend, TheCachesSeeEveryWriteOfAnotherWriterWhatStampsItLeavesAlike) {
  // "K", stored last, from "v0" [1, 0] to "v1" [0, 1] with its rowid, updated_at and version
  // unchanged.
  const struct {
    const char* name;
    std::function<void(const std::string& path)> rewrite;
  } cases[] = {
      {"deleted and put again by another backend",
       [](const std::string& path) {
         SQLiteBackend other(path);
         ASSERT_TRUE(run(other.delete_("K")));
         run(other.put(state("K", "v1", {0.0, 1.0})));
       }},
      {"its tenant cleared and put again in one batch by another backend",
       [](const std::string& path) {
         SQLiteBackend other(path);
         ASSERT_EQ(run(other.clear()), 2);
         run(other.put_many({state("f", "f", {0.0, 1.0}), state("K", "v1", {0.0, 1.0})}));
       }},
      {"every tenant cleared and put again in one batch by another backend",
       [](const std::string& path) {
         SQLiteBackend other(path);
         ASSERT_EQ(run(other.clear_all_tenants()), 2);
         run(other.put_many({state("f", "f", {0.0, 1.0}), state("K", "v1", {0.0, 1.0})}));
       }},
      {"changed in place by another writer",
       [](const std::string& path) {
         Raw(path).exec(
             "UPDATE memory_records SET content = 'v1', embedding_json = '[0.0, 1.0]' WHERE id "
             "= 'K'");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDb db;
    SQLiteBackend reader(db.path());
    run(reader.put(state("f", "f", {0.0, 1.0})));
    run(reader.put(state("K", "v0", {1.0, 0.0})));
    Raw raw(db.path());
    const auto before = raw.column(
        "SELECT rowid || ' ' || updated_at || ' ' || version FROM memory_records "
        "WHERE id = 'K'");
    for (const char* read : TENANT_READS) states_read(reader, read);  // warms both caches
    c.rewrite(db.path());
    ASSERT_EQ(raw.column("SELECT rowid || ' ' || updated_at || ' ' || version FROM "
                         "memory_records WHERE id = 'K'"),
              before);
    for (const char* read : TENANT_READS) {
      SCOPED_TRACE(read);
      EXPECT_EQ(states_read(reader, read).at("K"), "v1[0 1 ]");
    }
  }
}

TEST(SQLiteBackend, AFileThePreviousBuildWroteGainsItsStampsOnOpenAndStaysReadable) {
  // The tables as the previous build made them, with rows it wrote.
  const std::string records_table =
      records_table_of_earlier_builds("id TEXT NOT NULL", ", PRIMARY KEY (tenant, id)");
  // A put as the previous build writes one (no stamp of its own), of "K" as `content`/`vector`.
  auto old_put = [](const std::string& content, const std::string& vector) {
    return fmt::format(
        "INSERT OR REPLACE INTO memory_records (id, content, memory_type, tenant, created_at, "
        "updated_at, embedding_json) VALUES ('K', '{}', 'fact', 'default', "
        "'2024-05-01T12:00:00', '2024-05-01T12:00:00', '{}')",
        content, vector);
  };
  TempDb db;
  {
    Raw raw(db.path());
    raw.exec(records_table);
    raw.exec(old_put("v0", "[1.0, 0.0]"));
    raw.exec(
        "INSERT INTO memory_records (id, content, memory_type, created_at, updated_at) VALUES "
        "('plain', 'p', 'fact', '2024-05-01T12:00:00', '2024-05-01T12:00:00')");
  }
  // Two backends open it: it is stamped once, each row as written before the first write numbered.
  SQLiteBackend first(db.path()), second(db.path());
  Raw raw(db.path());
  EXPECT_EQ(raw.column("SELECT tenant || ' ' || id || ' ' || stamp || ' ' || has_vector FROM "
                       "memory_record_stamps ORDER BY id"),
            (std::vector<std::string>{"default K 0 1", "default plain 0 0"}));
  EXPECT_EQ(raw.column("SELECT last FROM memory_record_writes"), std::vector<std::string>{"0"});
  for (SQLiteBackend* store : {&first, &second}) {
    EXPECT_EQ(states_read(*store, "search"),
              (std::map<std::string, std::string>{{"K", "v0[1 0 ]"}}));
    EXPECT_EQ(states_read(*store, "candidates").size(), 2u);
  }
  // A writer of the previous build (or the sqlite3 shell) replaces K with the same stamps: the
  // file's triggers number its writes too.
  raw.exec("DELETE FROM memory_records WHERE id = 'K'");
  raw.exec(old_put("v1", "[0.0, 1.0]"));
  for (const char* read : TENANT_READS) {
    SCOPED_TRACE(read);
    EXPECT_EQ(states_read(first, read).at("K"), "v1[0 1 ]");
  }
  EXPECT_EQ(run(SQLiteBackend(db.path()).count_all_tenants()), 2);
}

TEST(SQLiteBackend, AFileThePreviousBuildWroteOpensReadOnlyAndAnswersWhatItStores) {
  for (const auto& c : test_support::kReadOnlyOpens) {
    SCOPED_TRACE(c.name);
    TempDb db;
    // The tables the previous build made: this build's, less the write stamps.
    { SQLiteBackend made(db.path()); }
    Raw raw(db.path());
    raw.exec(
        "DROP TRIGGER memory_records_stamp_insert; DROP TRIGGER memory_records_stamp_update; "
        "DROP TRIGGER memory_records_stamp_delete; DROP TABLE memory_record_stamps; "
        "DROP TABLE memory_record_writes");
    raw.exec(
        "INSERT INTO memory_records (id, content, memory_type, created_at, updated_at, "
        "embedding_json) VALUES ('K', 'v0', 'fact', '2024-05-01T12:00:00', "
        "'2024-05-01T12:00:00', '[1.0, 0.0]'), ('plain', 'p', 'fact', '2024-05-01T12:00:00', "
        "'2024-05-01T12:00:00', NULL)");
    if (!c.protect(db.path(), true)) {
      std::cout << "skipped: " << c.name << " is not supported here\n";
      continue;
    }
    // Lifted however the case ends, so that the file can be removed.
    const auto lift = [&] { return c.protect(db.path(), false); };
    struct Lift {
      const decltype(lift)& undo;
      ~Lift() { undo(); }
    } lifted{lift};
    {
      SQLiteBackend store(c.open_path(db.path()));
      const std::map<std::string, std::string> stored{{"K", "v0[1 0 ]"}, {"plain", "p[]"}};
      auto reads_answer = [&](const std::map<std::string, std::string>& states) {
        ASSERT_NE(run(store.get("K")), nullptr);
        EXPECT_EQ(state_of(*run(store.get("K"))), states.at("K"));
        EXPECT_EQ(run(store.count_all_tenants()), 2);
        EXPECT_EQ(states_read(store, "search"),
                  (std::map<std::string, std::string>{{"K", states.at("K")}}));
        for (const char* read : {"query", "candidates", "candidate rows"}) {
          SCOPED_TRACE(read);
          EXPECT_EQ(states_read(store, read), states);
        }
      };
      reads_answer(stored);
      EXPECT_THROW(run(store.put(rec("new"))), SqliteError);
      // Nothing read was kept past its read: another writer's change is what the next reads see.
      ASSERT_TRUE(lift());
      raw.exec(
          "UPDATE memory_records SET content = 'v1', embedding_json = '[0.0, 1.0]' WHERE id "
          "= 'K'");
      reads_answer({{"K", "v1[0 1 ]"}, {"plain", "p[]"}});
    }
    EXPECT_TRUE(raw.column("SELECT name FROM sqlite_master WHERE name IN ('memory_record_writes', "
                           "'memory_record_stamps')")
                    .empty());
  }
}

// The statements that take the stamp schema from a file as the previous build left it.
const char* const UNSTAMP =
    "DROP TRIGGER IF EXISTS memory_records_stamp_insert; DROP TRIGGER IF EXISTS "
    "memory_records_stamp_update; DROP TRIGGER IF EXISTS memory_records_stamp_delete; DROP TABLE "
    "IF EXISTS memory_record_stamps; DROP TABLE IF EXISTS memory_record_writes";

// Rebuilds memory_records as a schema tool does: a new table, a copy, a drop, a rename.
void rebuild_records(const std::string& path) {
  Raw raw(path);
  std::string create =
      raw.column("SELECT sql FROM sqlite_master WHERE name = 'memory_records'").at(0);
  create.replace(create.find("memory_records"), 14, "memory_records_new");
  raw.exec("BEGIN;" + create +
           "; INSERT INTO memory_records_new SELECT * FROM memory_records; DROP TABLE "
           "memory_records; ALTER TABLE memory_records_new RENAME TO memory_records; COMMIT");
}

// Copies the file at `from` over the live file at `to` by SQLite's online backup, as a restore
// of an older copy does.
void restore(const std::string& from, const std::string& to) {
  sqlite3* source = nullptr;
  sqlite3* target = nullptr;
  ASSERT_EQ(sqlite3_open(from.c_str(), &source), SQLITE_OK);
  ASSERT_EQ(sqlite3_open(to.c_str(), &target), SQLITE_OK);
  sqlite3_backup* copy = sqlite3_backup_init(target, "main", source, "main");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(sqlite3_backup_step(copy, -1), SQLITE_DONE);
  EXPECT_EQ(sqlite3_backup_finish(copy), SQLITE_OK);
  sqlite3_close(target);
  sqlite3_close(source);
}

TEST(SQLiteBackend, TheCachesFollowAnotherWriterWhateverBrokeOrRestoredTheStamps) {
  // The file holds "K1" "v0" [1, 0] and "f" [0, 1]; the reader's caches are warm when the road
  // begins (except where it opens afterwards). Then another writer rewrites "K1" to "v1" [0, 1]
  // and adds "K3" [1, 0] by plain SQL, and the reader puts "K4".
  const struct {
    const char* name;
    // Runs the road on the file; answers the backend that reads afterwards.
    std::function<std::unique_ptr<SQLiteBackend>(const std::string& path,
                                                 std::unique_ptr<SQLiteBackend> reader)>
        road;
  } cases[] = {
      {"memory_records rebuilt while open",
       [](const std::string& path, std::unique_ptr<SQLiteBackend> reader) {
         rebuild_records(path);
         return reader;
       }},
      {"memory_records rebuilt before an open",
       [](const std::string& path, std::unique_ptr<SQLiteBackend> reader) {
         reader.reset();
         rebuild_records(path);
         auto opened = std::make_unique<SQLiteBackend>(path);
         for (const char* read : TENANT_READS) states_read(*opened, read);
         return opened;
       }},
      {"the stamp table dropped before an open",
       [](const std::string& path, std::unique_ptr<SQLiteBackend> reader) {
         reader.reset();
         Raw(path).exec("DROP TABLE memory_record_stamps");
         auto opened = std::make_unique<SQLiteBackend>(path);
         for (const char* read : TENANT_READS) states_read(*opened, read);
         return opened;
       }},
      {"a copy the previous build wrote restored while closed",
       [](const std::string& path, std::unique_ptr<SQLiteBackend> reader) {
         const std::string copy = path + ".copy";
         Raw(path).exec("VACUUM INTO '" + copy + "'");
         Raw(copy).exec(UNSTAMP);
         reader->close();
         fs::rename(copy, path);
         return reader;
       }},
      {"an older copy restored while open, its write numbers given again",
       [](const std::string& path, std::unique_ptr<SQLiteBackend> reader) {
         const std::string copy = path + ".copy";
         Raw(path).exec("VACUUM INTO '" + copy + "'");
         // A write after the copy, which the reader learns with its number; the restore takes the
         // counter back, so the rewrite below is given that number again.
         Raw(path).exec(
             "UPDATE memory_records SET content = 'mid', embedding_json = '[0.0, 1.0]' WHERE id "
             "= 'K1'");
         for (const char* read : TENANT_READS) states_read(*reader, read);
         restore(copy, path);
         return reader;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDb db;
    auto reader = std::make_unique<SQLiteBackend>(db.path());
    run(reader->put(state("K1", "v0", {1.0, 0.0})));
    run(reader->put(state("f", "f", {0.0, 1.0})));
    for (const char* read : TENANT_READS) states_read(*reader, read);
    reader = c.road(db.path(), std::move(reader));
    Raw raw(db.path());
    raw.exec(
        "UPDATE memory_records SET content = 'v1', embedding_json = '[0.0, 1.0]' WHERE id = 'K1'; "
        "INSERT INTO memory_records (id, content, memory_type, created_at, updated_at, "
        "embedding_json) VALUES ('K3', 'new', 'fact', '2024-05-01T12:00:00', "
        "'2024-05-01T12:00:00', '[1.0, 0.0]')");
    std::map<std::string, std::string> stored{
        {"K1", "v1[0 1 ]"}, {"f", "f[0 1 ]"}, {"K3", "new[1 0 ]"}};
    for (const char* read : TENANT_READS) {
      SCOPED_TRACE(read);
      EXPECT_EQ(states_read(*reader, read), stored);
    }
    run(reader->put(state("K4", "put", {0.0, 1.0})));
    stored["K4"] = "put[0 1 ]";
    for (const char* read : TENANT_READS) {
      SCOPED_TRACE(read);
      EXPECT_EQ(states_read(*reader, read), stored);
    }
    // The stamp schema is whole again: the triggers number the next plain write.
    EXPECT_EQ(raw.column("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name "
                         "= 'memory_records'"),
              std::vector<std::string>{"3"});
    raw.exec("UPDATE memory_records SET content = 'v2' WHERE id = 'K1'");
    stored["K1"] = "v2[0 1 ]";
    for (const char* read : TENANT_READS) {
      SCOPED_TRACE(read);
      EXPECT_EQ(states_read(*reader, read), stored);
    }
  }
}

TEST(SQLiteBackend, AFileThePreviousBuildWroteOpensBesideAnotherWritersLongTransaction) {
  TempDb db;
  { SQLiteBackend made(db.path()); }
  Raw writer(db.path());
  writer.exec(UNSTAMP);
  writer.exec(
      "INSERT INTO memory_records (id, content, memory_type, created_at, updated_at, "
      "embedding_json) VALUES ('K', 'v0', 'fact', '2024-05-01T12:00:00', "
      "'2024-05-01T12:00:00', '[1.0, 0.0]')");
  // Another process holds the write lock (a long batch) for as long as the test needs.
  writer.exec(
      "BEGIN IMMEDIATE; INSERT INTO memory_records (id, content, memory_type, created_at, "
      "updated_at) VALUES ('B', 'batch', 'fact', '2024-05-01', '2024-05-01')");
  std::unique_ptr<SQLiteBackend> store;
  ASSERT_NO_THROW(store = std::make_unique<SQLiteBackend>(db.path()));
  const std::map<std::string, std::string> before{{"K", "v0[1 0 ]"}};
  ASSERT_NE(run(store->get("K")), nullptr);
  for (const char* read : TENANT_READS) {
    SCOPED_TRACE(read);
    EXPECT_EQ(states_read(*store, read), before);
  }
  EXPECT_TRUE(
      writer.column("SELECT name FROM sqlite_master WHERE name = 'memory_record_stamps'").empty());
  writer.exec("COMMIT");
  // Free of the lock, the next write stamps the file under its own lock (and so would the next
  // read); the caches then follow plain writes.
  run(store->put(state("P", "p", {0.0, 1.0})));
  EXPECT_EQ(writer.column("SELECT COUNT(*) FROM memory_record_stamps"),
            std::vector<std::string>{"3"});
  EXPECT_EQ(states_read(*store, "candidates").size(), 3u);
  writer.exec("UPDATE memory_records SET content = 'v1' WHERE id = 'K'");
  for (const char* read : TENANT_READS) {
    SCOPED_TRACE(read);
    EXPECT_EQ(states_read(*store, read).at("K"), "v1[1 0 ]");
  }
}

// What an open of the backend and another connection's write share: whether the other holds the
// write lock, how often the open has been refused a lock since, and whether the open has ended.
class BesideTheOpen {
 public:
  // Installed as a connection's busy handler: counts each refusal and retries, for about as long
  // as the connection's own timeout would.
  static int refused(void* self, int tries) {
    auto& beside = *static_cast<BesideTheOpen*>(self);
    {
      std::lock_guard lock(beside.mutex_);
      ++beside.refusals_;
    }
    beside.changed_.notify_all();
    sqlite3_sleep(1);
    return tries < 5000;
  }
  void holding(bool held) {
    std::lock_guard lock(mutex_);
    holding_ = held;
  }
  void ended() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    changed_.notify_all();
  }
  // Once the open has been refused a lock or has ended: whether the other holds the lock.
  bool holding_once_refused_or_ended() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return refusals_ > 0 || ended_; });
    return holding_;
  }
  int refusals() {
    std::lock_guard lock(mutex_);
    return refusals_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  int refusals_ = 0;
  bool ended_ = false;
};

TEST(SQLiteBackend, AnOpenMakingWhatTheSchemaLacksWaitsForAnotherWritersLock) {
  // A tool rebuilt memory_records, which leaves it without its indexes. As each statement of the
  // open begins in turn, another connection takes the write lock for a put of its own, and
  // commits once the open has been refused a lock (or has ended): the open must wait its turn
  // (SQLite refuses the lock at once, without a wait, to a deferred transaction that has read),
  // then make the indexes and read the other's put.
  TempDb original;
  {
    SQLiteBackend store(original.path());
    run(store.put(rec("K1")));
  }
  rebuild_records(original.path());
  const auto rebuilt = [&](const std::string& path) { fs::copy_file(original.path(), path); };
  const char* const their_put =
      "BEGIN IMMEDIATE; UPDATE memory_records SET content = 'theirs' WHERE id = 'K1'";
  const char* const indexes =
      "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'memory_records' AND "
      "name LIKE 'idx%' ORDER BY name";
  std::size_t statements = 0;
  {
    TempDb db;
    rebuilt(db.path());
    StatementTrace count([&](const std::string&) { ++statements; });
    SQLiteBackend opened(db.path());
  }
  for (std::size_t k = 0; k < statements; ++k) {
    SCOPED_TRACE(k);
    TempDb db;
    rebuilt(db.path());
    Raw other(db.path());
    BesideTheOpen beside;
    std::size_t seen = 0;
    std::optional<std::size_t> lock_asked_at;
    std::unique_ptr<SQLiteBackend> store;
    {
      StatementTrace trace([&](sqlite3* conn, const std::string& sql) {
        if (seen == k) beside.holding(other.attempt(their_put));
        if (!lock_asked_at && sql == "BEGIN IMMEDIATE") {
          lock_asked_at = seen;
          sqlite3_busy_handler(conn, &BesideTheOpen::refused, &beside);
        }
        ++seen;
      });
      std::thread commits([&] {
        if (!beside.holding_once_refused_or_ended()) return;
        while (other.try_exec("COMMIT") == SQLITE_BUSY) std::this_thread::yield();
      });
      EXPECT_NO_THROW(store = std::make_unique<SQLiteBackend>(db.path()));
      beside.ended();
      commits.join();
    }
    ASSERT_TRUE(store);
    const bool theirs =
        other.column("SELECT content FROM memory_records") == std::vector<std::string>{"theirs"};
    if (theirs && lock_asked_at && k < *lock_asked_at) {
      EXPECT_GT(beside.refusals(), 0) << "the open did not ask for the lock it waited for";
    }
    EXPECT_EQ(run(store->get("K1"))->content, theirs ? "theirs" : "content");
    EXPECT_EQ(other.column(indexes),
              (std::vector<std::string>{"idx_created_at", "idx_memory_type", "idx_tenant",
                                        "idx_tenant_created", "idx_tenant_user"}));
  }
}

TEST(SQLiteBackend, ARowAnotherConnectionDeletesLeavesTheCachesBesideABlobIdOfAnotherRowsBytes) {
  TempDb db;
  SQLiteBackend store(db.path());
  run(store.put(state("a", "A", {1.0, 0.0})));
  run(store.put(state("c", "C", {0.0, 1.0})));
  Raw raw(db.path());
  raw.exec(
      "INSERT INTO memory_records (id, content, memory_type, created_at, updated_at) VALUES "
      "(CAST('a' AS BLOB), 'blob', 'fact', '2024-05-01', '2024-05-01')");
  for (const char* read : TENANT_READS) states_read(store, read);  // warms both caches
  raw.exec("DELETE FROM memory_records WHERE id = 'c'");
  for (const char* read : TENANT_READS) {
    SCOPED_TRACE(read);
    EXPECT_FALSE(states_read(store, read).contains("c"));
  }
}

TEST(SQLiteBackend, ACachedReadAnswersAsTheStreamedOneForAKeyAnotherWriterStoredAsABlob) {
  const struct {
    const char* name;
    const char* key;  // how the other writer stores "b"'s key, its vector unreadable
    bool repaired;    // read after another writer's commit
  } cases[] = {
      {"tenant stored as a blob", "tenant = CAST(tenant AS BLOB)", false},
      {"tenant stored as a blob, repaired", "tenant = CAST(tenant AS BLOB)", true},
      {"id stored as a blob", "id = CAST(id AS BLOB)", false},
      {"id stored as a blob, repaired", "id = CAST(id AS BLOB)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDb db;
    {
      SQLiteBackend store(db.path());
      for (const char* id : {"a", "b", "c"}) run(store.put(rec(id, {1.0, 0.0}, "A")));
    }
    Raw(db.path()).exec(fmt::format(
        "UPDATE memory_records SET {}, embedding_json = '5', updated_at = '2030-01-01T00:00:00' "
        "WHERE id = 'b'",
        c.key));
    SQLiteBackend cached(db.path());
    SQLiteBackend streamed(db.path(), {.max_cached_vectors = 0});
    outcome(cached, "search", "A");  // builds the cache
    outcome(cached, "candidates", "A");
    if (c.repaired)
      Raw(db.path()).exec("INSERT INTO memory_scoring_policy VALUES ('x', '{}', 'now')");
    for (const char* read : TENANT_READS) {
      SCOPED_TRACE(read);
      EXPECT_EQ(outcome(cached, read, "A"), outcome(streamed, read, "A"));
    }
  }
}

TEST(SQLiteBackend, NumbersAnotherWriterKeptAsTextReadAsBefore) {
  // A REAL column turns numeric text into numbers on the way in, so numbers stay text only in a
  // table another writer made with other types: here its scores typed TEXT.
  TempDb db;
  { SQLiteBackend made(db.path()); }
  {
    Raw raw(db.path());
    std::string schema =
        raw.column("SELECT sql FROM sqlite_master WHERE name = 'memory_records'").at(0);
    for (std::size_t at; (at = schema.find(" REAL ")) != std::string::npos;) {
      schema.replace(at, 6, " TEXT ");
    }
    raw.exec("DROP TABLE memory_records");
    raw.exec(schema);
  }
  SQLiteBackend store(db.path());
  auto r = rec("r");
  r.confidence_score = 0.1;
  run(store.put(r));
  EXPECT_EQ(Raw(db.path()).column("SELECT typeof(confidence_score) FROM memory_records"),
            std::vector<std::string>{"text"});
  EXPECT_EQ(run(store.get("r"))->confidence_score, 0.1);

  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* stored;
    double value;
  } cases[] = {
      {"' 0.5'", 0.5}, {"'0.25 '", 0.25}, {"'+2'", 2.0},         {"'-1e-3'", -0.001},
      {"7", 7.0},      {"'inf'", inf},    {"'-Infinity'", -inf}, {"'NaN'", NAN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    Raw(db.path()).exec(std::string("UPDATE memory_records SET importance_score = ") + c.stored);
    const double read = run(store.get("r"))->importance_score;
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(read)) << read;
    } else {
      EXPECT_EQ(read, c.value);
    }
  }
  // The scoring view reads the importance the record holds.
  Raw(db.path()).exec("UPDATE memory_records SET importance_score = ' 0.75'");
  EXPECT_EQ(run(store.query_candidate_rows())->views()[0].importance_score, 0.75);
  EXPECT_EQ(run(store.query_candidates()).at(0).importance_score, 0.75);
  Raw(db.path()).exec("UPDATE memory_records SET source_reliability = NULL");
  EXPECT_EQ(run(store.get("r"))->source_reliability, 0.5);
  // Beyond a double's range is no number this library wrote.
  Raw(db.path()).exec("UPDATE memory_records SET importance_score = '1e999'");
  EXPECT_EQ(raised(store.get("r")),
            "ValueError: memory_records row 'r', column importance_score: '1e999' is out of range");
}

TEST(SQLiteBackend, ExpiryOfAStoredFieldOfAnotherShapeIsTheLibraryErrorAndRemovesNothing) {
  const struct {
    const char* stored;  // SQL
    const char* expected;
  } cases[] = {
      {"ttl = 'abc'", "ValueError: memory_records row 'r', column ttl: 'abc' is not a number"},
      {"ttl = 60, created_at = 'then'",
       "ValueError: memory_records row 'r', column created_at: Invalid isoformat string: 'then'"},
      {"ttl = X'3678'", "ValueError: memory_records row 'r', column ttl: '6x' is not a number"},
      {"ttl = 60, created_at = '20240501'",
       "ValueError: memory_records row 'r', column created_at: Invalid isoformat string: 20240501"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    TempDb db;
    SQLiteBackend store(db.path());
    run(store.put(rec("r")));
    Raw(db.path()).exec(std::string("UPDATE memory_records SET ") + c.stored);
    EXPECT_EQ(raised(store.count()), c.expected);
    EXPECT_EQ(raised(store.delete_expired()), c.expected);
    EXPECT_EQ(Raw(db.path()).column("SELECT id FROM memory_records"),
              std::vector<std::string>{"r"});
  }
}

// Another connection acts as each of these operations starts its second statement. It waits for
// no lock: when the operation holds the lock it should, the act is refused and made after the
// operation instead. Either way the operation's answer must be that of one moment.
TEST(SQLiteBackend, ASweepDeletesOnlyTheRowsItJudgedExpired) {
  // Another connection removes the expired row and puts a record without a ttl, which SQLite
  // gives the freed rowid, between this sweep's read and its delete.
  TempDb db;
  Raw other(db.path());
  const std::string take_and_put =
      "BEGIN IMMEDIATE; DELETE FROM memory_records WHERE id = 'old'; INSERT INTO memory_records "
      "(id, content, memory_type, created_at, updated_at) VALUES ('live', 'c', 'fact', "
      "'2024-05-01T12:00:00', '2024-05-01T12:00:00'); COMMIT";
  std::optional<bool> landed;
  StatementTrace hook([&](const std::string& sql) {
    if (!landed && sql.starts_with("DELETE FROM memory_records WHERE rowid IN")) {
      landed = other.attempt(take_and_put);
    }
  });
  SQLiteBackend store(db.path());
  MemoryRecord old = rec("old");
  old.ttl = 1;  // expired long ago
  run(store.put(old));
  const std::int64_t swept = run(store.delete_expired());
  ASSERT_TRUE(landed.has_value());
  if (!*landed) other.exec(take_and_put);
  EXPECT_EQ(swept, *landed ? 0 : 1);
  EXPECT_NE(run(store.get("live")), nullptr);
  EXPECT_EQ(other.column("SELECT id FROM memory_records"), std::vector<std::string>{"live"});
}

TEST(SQLiteBackend, ASweepFindingNothingExpiredTakesNoWriteLock) {
  // Another writer holds the write lock through the whole sweep: a sweep with nothing to delete
  // answers 0 at once, as it always has, instead of waiting for the lock and failing as busy.
  TempDb db;
  SQLiteBackend store(db.path());
  MemoryRecord kept = rec("kept");
  kept.ttl = 1'000'000'000;
  run(store.put(kept));
  Raw other(db.path());
  other.exec("BEGIN IMMEDIATE");
  EXPECT_EQ(run(store.delete_expired()), 0);
  EXPECT_EQ(run(store.delete_expired_all_tenants()), 0);
  other.exec("ROLLBACK");
  EXPECT_NE(run(store.get("kept")), nullptr);
}

TEST(SQLiteBackend, ACountReadsOneStoredState) {
  // Another connection gives record k a far ttl as the count starts one statement, and takes it
  // away as it starts the next: k must be counted once.
  TempDb db;
  Raw other(db.path());
  bool counting = false;
  std::vector<bool> flips;  // whether each landed
  StatementTrace hook([&](const std::string& sql) {
    if (!counting || !sql.starts_with("SELECT")) return;
    const char* ttl = flips.size() % 2 == 0 ? "1000000000" : "NULL";
    flips.push_back(other.attempt(fmt::format(
        "BEGIN IMMEDIATE; UPDATE memory_records SET ttl = {} WHERE id = 'k'; COMMIT", ttl)));
  });
  SQLiteBackend store(db.path());
  MemoryRecord timed = rec("timed");
  timed.ttl = 1000000000;
  run(store.put_many({rec("k"), rec("plain"), timed}));
  counting = true;
  EXPECT_EQ(run(store.count()), 3);
  counting = false;
  EXPECT_GE(flips.size(), 2u);
  EXPECT_EQ(run(store.count()), 3);
}

TEST(SQLiteBackend, AReadJudgesExpiryByTheClockOfTheRowsItHolds) {
  // Ten seconds pass as a read's first statement begins (as when it waits there behind another
  // connection's write), or as a sweep asks for the write lock: the two records that lapse in them
  // are judged expired, since the clock is read once the rows the read judges are held.
  struct Case {
    const char* name;
    std::function<std::string(SQLiteBackend&)> read;
    const char* moves_at;  // the statement that ten seconds pass before; "" for the first read
    std::string answer;
  };
  const auto ids = [](const std::vector<RecordRef>& records) {
    return fmt::format("{}", fmt::join(ids_of(records), ","));
  };
  const Case cases[] = {
      {"count", [](SQLiteBackend& s) { return std::to_string(run(s.count())); }, "", "1"},
      {"query", [&](SQLiteBackend& s) { return ids(run(s.query())); }, "", "plain"},
      {"get_batch",
       [&](SQLiteBackend& s) {
         return ids(run(s.get_batch({"lapsing", "plain", "also"})));
       },
       "", "plain"},
      {"sweep, the look", [](SQLiteBackend& s) { return std::to_string(run(s.delete_expired())); },
       "", "2"},
      {"sweep, under the write lock",
       [](SQLiteBackend& s) { return std::to_string(run(s.delete_expired())); }, "BEGIN IMMEDIATE",
       "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDb db;
    test_support::ManualWallClock clock{T0.as_aware()};
    bool reading = false;
    StatementTrace hook([&](const std::string& sql) {
      const bool at = *c.moves_at ? sql == c.moves_at : !sql.starts_with("BEGIN");
      if (!reading || !at) return;
      reading = false;
      clock.advance_ms(10'000);
    });
    SQLiteBackend store(db.path());
    MemoryRecord lapsing = rec("lapsing");
    lapsing.ttl = 5;
    MemoryRecord also = rec("also");
    also.ttl = 5;
    MemoryRecord old = rec("old");
    old.created_at = T0.plus_ms(-3'600'000);
    old.ttl = 1;  // lapsed an hour ago: the sweep always finds one
    std::vector<MemoryRecord> records{lapsing, also, rec("plain")};
    if (std::string_view(c.name).starts_with("sweep, under")) records.push_back(old);
    run(store.put_many(records));
    reading = true;
    EXPECT_EQ(c.read(store), c.answer);
    EXPECT_FALSE(reading) << "no time passed";
  }
}

TEST(SQLiteBackend, AFeedbackIdIsStoredByOneTenantOnly) {
  TempDb db;
  Raw other(db.path());
  bool armed = false;
  StatementTrace hook([&](const std::string& sql) {
    if (!armed || sql.find("INTO memory_feedback") == std::string_view::npos) return;
    armed = false;
    // Between this put's test of the id's owner and its write, if they are apart.
    other.exec(
        "INSERT INTO memory_feedback (id, result_id, tenant, type, created_at) VALUES ('f', "
        "'theirs', 't2', 'relevant', '2024-05-01T12:00:00')");
  });
  SQLiteBackend store(db.path());
  // The owner's put replaces the whole judgement, as it always has.
  run(store.put_feedback({.id = "g", .result_id = "m1", .timestamp = "2024-05-01T10:00:00"}, "t1"));
  const Feedback again{.id = "g",
                       .result_id = "m2",
                       .type = FeedbackType::OUTDATED,
                       .comment = "now",
                       .timestamp = "2024-05-01T11:00:00",
                       .user_id = "u",
                       .metadata = {{"k", 1}}};
  run(store.put_feedback(again, "t1"));
  EXPECT_EQ(run(store.list_feedback("t1")), std::vector<Feedback>{again});

  armed = true;
  EXPECT_EQ(raised(store.put_feedback({.id = "f", .result_id = "mine"}, "t1")),
            "ValueError: feedback 'f' is stored under another tenant");
  EXPECT_FALSE(armed);
  const auto theirs = run(store.list_feedback("t2"));
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_EQ(theirs.front().result_id, "theirs");
  EXPECT_EQ(run(store.list_feedback("t1")), std::vector<Feedback>{again});
}

TEST(SQLiteBackend, ABlobInANumberColumnReadsAsTheNumberItsBytesSpell) {
  // SQLite stores a BLOB as it was bound, whatever the column's affinity: another writer that
  // binds a number's text as bytes leaves them so.
  TempDb db;
  test_support::ManualWallClock clock{T0.as_aware()};
  SQLiteBackend store(db.path());
  run(store.put(rec("r")));
  run(store.put(rec("plain")));
  // '60', '7', ' 0.25', '-1e1'
  Raw(db.path()).exec(
      "UPDATE memory_records SET ttl = X'3630', version = X'37', importance_score = X'20302E3235', "
      "quality_score = X'2D316531' WHERE id = 'r'");
  EXPECT_EQ(Raw(db.path()).column("SELECT typeof(ttl) || typeof(version) || "
                                  "typeof(importance_score) FROM memory_records WHERE id = 'r'"),
            std::vector<std::string>{"blobblobblob"});
  const auto r = run(store.get("r"));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->ttl, 60);
  EXPECT_EQ(r->version, 7);
  EXPECT_EQ(r->importance_score, 0.25);
  EXPECT_EQ(r->quality_score, -10.0);
  std::map<std::string, double, std::less<>> importance;
  const auto rows = run(store.query_candidate_rows());
  for (const auto& view : rows->views()) {
    importance.emplace(*view.id, view.importance_score);
  }
  EXPECT_EQ(importance, (std::map<std::string, double, std::less<>>{{"plain", 0.0}, {"r", 0.25}}));
  // Within its minute the row is counted and kept; past it, counted out and deleted.
  clock.advance_ms(60000);
  EXPECT_EQ(run(store.count()), 2);
  EXPECT_EQ(run(store.delete_expired()), 0);
  EXPECT_EQ(Raw(db.path()).column("SELECT id FROM memory_records ORDER BY id"),
            (std::vector<std::string>{"plain", "r"}));
  clock.advance_ms(1000);
  EXPECT_EQ(run(store.count()), 1);
  EXPECT_EQ(run(store.delete_expired()), 1);
  EXPECT_EQ(Raw(db.path()).column("SELECT id FROM memory_records"),
            std::vector<std::string>{"plain"});
}

TEST(SQLiteBackend, ATimeBoundOrdersACreatedAtOfAnotherClassAsSQLiteDoes) {
  // A BLOB orders above every text, so another writer's created_at bound as bytes meets a lower
  // bound and no upper one in SQL; the candidate reads, filtering kept rows, must agree.
  TempDb db;
  SQLiteBackend store(db.path());
  run(store.put(rec("text")));
  run(store.put(rec("blob")));
  Raw(db.path()).exec(
      "UPDATE memory_records SET created_at = CAST(created_at AS BLOB) WHERE id = 'blob'");
  for (const QueryOptions& options :
       {QueryOptions{.after = "2024-05-01T00:00:00"}, QueryOptions{.before = "2024-05-02T00:00:00"},
        QueryOptions{.after = "2024-05-02T00:00:00"}}) {
    SCOPED_TRACE(options.after ? "after " + *options.after : "before " + *options.before);
    std::vector<std::string> candidates;
    for (const auto& c : run(store.query_candidates(options))) candidates.push_back(c.id);
    std::vector<std::string> rows;
    const auto kept = run(store.query_candidate_rows(options));
    for (const auto& view : kept->views()) rows.emplace_back(*view.id);
    auto listed = ids_of(run(store.query(options)));
    // Only which rows pass is compared here, not their order.
    for (auto* ids : {&candidates, &rows, &listed}) std::sort(ids->begin(), ids->end());
    EXPECT_EQ(candidates, listed);
    EXPECT_EQ(rows, listed);
  }
}

TEST(SQLiteBackend, HydrationRefillsPastExpiredAndVanishedWinners) {
  TempDb db;
  korvel::test_support::ManualWallClock clock{T0.as_aware()};
  SQLiteBackend store(db.path());
  for (int i = 0; i < 6; ++i) {
    auto r = rec("m" + std::to_string(i), {1.0, 0.1 * i});
    if (i == 0) r.ttl = 1;
    run(store.put(r));
  }
  EXPECT_EQ(ids_of(run(store.search({1.0, 0.0}, {.limit = 2}))),
            (std::vector<std::string>{"m0", "m1"}));
  clock.advance_ms(5000);  // m0 expires
  Raw(db.path()).exec("DELETE FROM memory_records WHERE id = 'm1'");
  EXPECT_EQ(ids_of(run(store.search({1.0, 0.0}, {.limit = 2}))),
            (std::vector<std::string>{"m2", "m3"}));
}

TEST(SQLiteBackend, CloseThenReuse) {
  TempDb db;
  SQLiteBackend file(db.path());
  run(file.put(rec("m1", {1.0})));
  run(file.search({1.0}));
  file.close();
  file.close();
  EXPECT_EQ(ids_of(run(file.search({1.0}))), std::vector<std::string>{"m1"});

  SQLiteBackend private_db;
  run(private_db.put(rec("m1")));
  private_db.close();
  EXPECT_THROW(run(private_db.get("m1")), SqliteError);
}

async::Task<void> close_during_put(SQLiteBackend& store) {
  auto put = async::spawn(store.put(rec("late")));
  co_await async::sleep(100);
  store.close();
  co_await put;
  const RecordRef stored = co_await store.get("late");
  EXPECT_NE(stored, nullptr);
  if (stored) EXPECT_EQ(stored->id, "late");
}

TEST(SQLiteBackend, CloseWaitsForTheRunningPut) {
  TempDb db;
  SQLiteBackend store(db.path());
  // A peer holds the file locked, so the put's body waits in SQLite's busy wait until the peer
  // lets go; close, called meanwhile, waits for that body instead of closing under it.
  Raw peer(db.path());
  peer.exec("BEGIN EXCLUSIVE");
  std::thread release([&peer] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    peer.exec("COMMIT");
  });
  run(close_during_put(store));
  release.join();
}

TEST(SQLiteBackend, QueuedPutsFailAloneAndPutManyIsAllOrNothing) {
  TempDb db;
  SQLiteBackend store(db.path());
  // An index whose expression overflows for the ids to refuse: their insert fails in SQLite.
  Raw(db.path()).exec(
      "CREATE INDEX refuse ON memory_records "
      "(abs(CASE WHEN id LIKE 'bad%' THEN -9223372036854775808 END))");
  auto puts = [](SQLiteBackend& s) -> async::Task<std::vector<bool>> {
    std::vector<async::TaskHandle<void>> handles;
    for (const char* id : {"ok1", "bad1", "ok2", "bad2", "ok3"}) {
      handles.push_back(async::spawn(s.put(rec(id))));
    }
    std::vector<bool> failed;
    for (auto& h : handles) {
      try {
        co_await h;
        failed.push_back(false);
      } catch (const SqliteError&) {
        failed.push_back(true);
      }
    }
    co_return failed;
  };
  EXPECT_EQ(run(puts(store)), (std::vector<bool>{false, true, false, true, false}));
  EXPECT_EQ(run(store.count()), 3);

  EXPECT_THROW(run(store.put_many({rec("ok4"), rec("bad3"), rec("ok5")})), SqliteError);
  EXPECT_EQ(run(store.count()), 3);
  run(store.put_many({rec("ok4"), rec("ok5")}));
  EXPECT_EQ(run(store.count()), 5);
}

TEST(SQLiteBackend, ManyConcurrentOperationsOnOneLoop) {
  TempDb db;
  SQLiteBackend store(db.path());
  auto work = [](SQLiteBackend& s) -> async::Task<std::int64_t> {
    std::vector<async::TaskHandle<void>> puts;
    for (int i = 0; i < 1000; ++i) {
      puts.push_back(async::spawn(s.put(rec("m" + std::to_string(i), {1.0, i * 0.001}))));
    }
    std::vector<async::TaskHandle<RecordRef>> gets;
    std::vector<async::TaskHandle<std::vector<RecordRef>>> searches;
    for (int i = 0; i < 100; ++i) {
      gets.push_back(async::spawn(s.get("m" + std::to_string(i))));
      searches.push_back(async::spawn(s.search({1.0, 0.0}, {.limit = 3})));
    }
    for (auto& h : puts) co_await h;
    for (auto& h : gets) co_await h;
    for (auto& h : searches) co_await h;
    co_return co_await s.count();
  };
  EXPECT_EQ(run(work(store)), 1000);
  EXPECT_EQ(ids_of(run(store.search({1.0, 0.0}, {.limit = 2}))),
            (std::vector<std::string>{"m0", "m1"}));
}

// Callers cancelled while queued or while their body runs on a worker: the bodies still run one
// at a time, and every put that was not cancelled is written.
TEST(SQLiteBackend, CancelledCallersLeaveTheOthersServed) {
  TempDb db;
  SQLiteBackend store(db.path());
  constexpr int kPuts = 300;
  // The ids of the puts that were not cancelled, each awaited to its end.
  auto work = [](SQLiteBackend& s) -> async::Task<std::vector<std::string>> {
    std::vector<async::TaskHandle<void>> puts;
    std::vector<async::TaskHandle<std::vector<RecordRef>>> searches;
    for (int i = 0; i < kPuts; ++i) {
      puts.push_back(async::spawn(s.put(rec("c" + std::to_string(i), {1.0, i * 0.001}))));
      if (i % 6 == 0) searches.push_back(async::spawn(s.search({1.0, 0.0}, {.limit = 3})));
    }
    co_await async::yield_now();  // the first put's body is on a worker now
    std::vector<bool> cancelled(kPuts, false);
    for (int i = 0; i < kPuts; i += 3) cancelled[i] = puts[i].cancel();
    for (std::size_t i = 0; i < searches.size(); i += 2) searches[i].cancel();
    std::vector<std::string> kept;
    for (int i = 0; i < kPuts; ++i) {
      try {
        co_await puts[i];
      } catch (const async::CancelledError&) {
        EXPECT_TRUE(cancelled[i]) << i;
        continue;
      }
      kept.push_back("c" + std::to_string(i));
    }
    for (auto& h : searches) {
      try {
        co_await h;
      } catch (const async::CancelledError&) {
      }
    }
    co_return kept;
  };
  const auto kept = run(work(store));
  EXPECT_GE(kept.size(), std::size_t{kPuts - kPuts / 3});
  EXPECT_EQ(run(store.get_batch(kept)).size(), kept.size());
  // Besides them, only a put whose body had started when it was cancelled may be written.
  EXPECT_LE(run(store.count()), static_cast<std::int64_t>(kept.size()) + 1);
}

// A vector long enough that a worker formats its text ahead of the write; distinct per `n`.
std::vector<double> long_vector(int n) {
  std::vector<double> v(300);
  for (std::size_t d = 0; d < v.size(); ++d) v[d] = n + static_cast<double>(d) / 7.0;
  return v;
}

// Queued puts (some cancelled while they wait) and put_many, with long vectors beside short and
// absent ones: every row written holds its own vector exactly.
TEST(SQLiteBackend, VectorsFormattedAheadOfTheWriteLandInTheirOwnRows) {
  TempDb db;
  SQLiteBackend store(db.path());
  auto work = [](SQLiteBackend& s) -> async::Task<std::vector<std::string>> {
    std::vector<async::TaskHandle<void>> puts;
    for (int i = 0; i < 200; ++i) {
      puts.push_back(async::spawn(s.put(rec("p" + std::to_string(i), long_vector(i)))));
    }
    co_await async::yield_now();  // the first put's body is on a worker now
    for (int i = 1; i < 200; i += 3) puts[i].cancel();
    std::vector<std::string> kept;
    for (int i = 0; i < 200; ++i) {
      try {
        co_await puts[i];
        kept.push_back("p" + std::to_string(i));
      } catch (const async::CancelledError&) {
      }
    }
    std::vector<MemoryRecord> many;
    for (int i = 0; i < 100; ++i) {
      many.push_back(rec("b" + std::to_string(i), i % 10 == 0   ? std::vector<double>{}
                                                  : i % 10 == 1 ? std::vector<double>{1.0, i * 1.0}
                                                                : long_vector(1000 + i)));
      kept.push_back("b" + std::to_string(i));
    }
    co_await s.put_many(std::move(many));
    co_return kept;
  };
  const auto kept = run(work(store));
  const auto records = run(store.get_batch(kept));
  ASSERT_EQ(records.size(), kept.size());
  for (const auto& r : records) {
    SCOPED_TRACE(r->id);
    const int n = std::stoi(r->id.substr(1));
    if (r->id[0] == 'p') {
      EXPECT_EQ(r->embedding, long_vector(n));
    } else if (n % 10 == 0) {
      EXPECT_FALSE(r->embedding);
    } else if (n % 10 == 1) {
      EXPECT_EQ(r->embedding, (std::vector<double>{1.0, n * 1.0}));
    } else {
      EXPECT_EQ(r->embedding, long_vector(1000 + n));
    }
  }
}

// The shortest vector a worker makes ahead of the write; distinct per `n`.
std::vector<double> vector_made_ahead(int n) { return std::vector<double>(64, n + 0.5); }

async::Task<void> put_long_vectors_at_once(SQLiteBackend& store, int loop) {
  std::vector<async::Task<void>> puts;
  for (int i = 0; i < 400; ++i) {
    puts.push_back(
        store.put(rec(std::to_string(loop) + "-" + std::to_string(i), vector_made_ahead(i))));
  }
  co_await async::gather(std::move(puts));
}

// Two loops on two threads put into one store at once, with vectors long enough to be made ahead
// of the write by the loops' workers.
std::string two_loops_put_long_vectors() {
  TempDb db;
  SQLiteBackend store(db.path());
  std::thread first([&] { run(put_long_vectors_at_once(store, 1)); });
  std::thread second([&] { run(put_long_vectors_at_once(store, 2)); });
  first.join();
  second.join();
  std::vector<std::string> ids;
  for (int loop = 1; loop <= 2; ++loop) {
    for (int i = 0; i < 400; ++i) ids.push_back(std::to_string(loop) + "-" + std::to_string(i));
  }
  const auto stored = run(store.get_batch(ids));
  if (stored.size() != ids.size()) return std::to_string(stored.size()) + " of 800 rows stored";
  for (const auto& r : stored) {
    if (r->embedding != vector_made_ahead(std::stoi(r->id.substr(2)))) {
      return "row " + r->id + " holds another vector";
    }
  }
  return {};
}

TEST(SQLiteBackendDeathTest, TwoLoopsPuttingLongVectorsAtOnceStoreEveryRowWhole) {
  // A few rounds, as each one races the loops anew.
  test_support::expect_ends_in_child([] {
    std::string failure;
    for (int round = 0; round < 5 && failure.empty(); ++round) {
      failure = two_loops_put_long_vectors();
    }
    return failure;
  });
}

// A put from a task whose cancellation is pending: the put queues the making ahead of its vector
// for the end of the turn, then raises CancelledError at once.
async::Task<void> put_cancelled_beforehand(SQLiteBackend& store, async::TaskHandle<void>* self) {
  self->cancel();
  co_await store.put(rec("cancelled", long_vector(0)));
}

// The put ends in the same turn of the loop as this task, the last one alive: the loop ends before
// the turn in which the vector was to be handed to a worker.
async::Task<void> end_the_loop_before_the_making_ahead(SQLiteBackend& store) {
  async::TaskHandle<void> put;
  put = async::spawn(put_cancelled_beforehand(store, &put));
  co_await async::yield_now();
  EXPECT_TRUE(put.cancelled());
}

// The threads a single put with a long vector starts, beside the store's own: the worker of the
// loop that makes the vector's text ahead of the write.
async::Task<std::size_t> threads_a_long_put_starts(SQLiteBackend& store) {
  co_await store.put(rec("short"));  // starts the store's thread
  const std::size_t before = test_support::thread_count();
  co_await store.put(rec("long", long_vector(1)));
  co_return test_support::thread_count() - before;
}

TEST(SQLiteBackend, ALoopThatEndsBeforeItsMakingAheadLeavesLaterPutsMadeAhead) {
  TempDb db;
  SQLiteBackend store(db.path());
  run(end_the_loop_before_the_making_ahead(store));
  EXPECT_EQ(run(threads_a_long_put_starts(store)), 1u);
  EXPECT_EQ(run(store.get("long"))->embedding, long_vector(1));
}

// Puts whose vectors would be made ahead by the loop's workers, issued while the pool has no thread
// and none can start (the store's own thread runs already): how each call ended.
async::Task<std::string> make_ahead_refused(SQLiteBackend& store, bool many) {
  co_await store.put(rec("short"));  // starts the store's thread
  const test_support::NoThreadToGive refused;
  std::vector<MemoryRecord> records;
  for (int i = 0; i < 16; ++i)
    records.push_back(rec("v" + std::to_string(i), vector_made_ahead(i)));
  std::vector<async::TaskHandle<void>> calls;
  if (many) {
    calls.push_back(async::spawn(store.put_many(std::move(records))));
  } else {
    for (auto& record : records) calls.push_back(async::spawn(store.put(std::move(record))));
  }
  std::string failures;
  for (auto& call : calls) {
    try {
      co_await call;
    } catch (const std::exception& error) {
      failures += std::string(" [") + error.what() + "]";
    }
  }
  co_return failures;
}

// The making ahead is only a head start: with no worker to hand it to, the write makes the texts
// itself, so every put succeeds and holds its vector (and no put reports a failure but is stored).
TEST(SQLiteBackendDeathTest, PutsWhoseMakingAheadFindsNoThreadAreWrittenWhole) {
  for (const bool many : {false, true}) {
    SCOPED_TRACE(many ? "put_many" : "put");
    test_support::expect_ends_in_child([many] {
      SQLiteBackend store(":memory:");
      const std::string failures = run(make_ahead_refused(store, many));
      if (!failures.empty()) return "puts failed:" + failures;
      for (int i = 0; i < 16; ++i) {
        const auto stored = run(store.get("v" + std::to_string(i)));
        if (!stored || stored->embedding != vector_made_ahead(i)) {
          return "v" + std::to_string(i) + " is not stored whole";
        }
      }
      return std::string();
    });
  }
}

// Every id the killed writer printed after its put returned reads back whole.
korvel::async::Task<std::vector<std::string>> printed_before_kill(std::string path) {
  using infrastructure::process::Process;
  auto child = Process::spawn({KORVEL_DURABLE_WRITER, path});
  std::vector<std::string> printed;
  while (printed.size() < 700) {
    auto line = co_await child.stdout_pipe().read_line();
    if (!line) break;
    if (!line->empty() && line->back() == '\n') line->pop_back();
    printed.push_back(*line);
  }
  child.kill();
  co_await child.wait();
  co_return printed;
}

TEST(SQLiteBackend, EveryAcknowledgedPutSurvivesAKill) {
  TempDb db;
  const auto printed = run(printed_before_kill(db.path()));
  ASSERT_EQ(printed.size(), 700u);
  SQLiteBackend store(db.path());
  auto records = run(store.get_batch(printed));
  ASSERT_EQ(records.size(), printed.size());
  for (const auto& r : records) {
    const auto n = std::stoi(r->id.substr(1));
    EXPECT_EQ(r->content, std::string(500, 'x') + std::to_string(n));
    EXPECT_EQ(r->embedding, std::vector<double>(64, n * 0.5));
  }
}

}  // namespace
}  // namespace korvel::memory::backend
