// Memory storage: SQLite puts, search, candidate scans and cache repair, each beside its floor.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "korvel/async/handle.hpp"
#include "korvel/async/run.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/memory/backend/sqlite/internal/row_codec.hpp"
#include "korvel/memory/backend/sqlite/sqlite.hpp"
#include "korvel/memory/text.hpp"

namespace {

namespace fs = std::filesystem;
using korvel::async::run;
using korvel::memory::MemoryRecord;
using korvel::memory::backend::SQLiteBackend;

const auto T0 = korvel::host::Timestamp::naive(2024, 5, 1, 12);

class TempFile {
 public:
  TempFile() : dir_(fs::temp_directory_path() / ("korvel-bench-" + korvel::host::uuid4())) {
    fs::create_directories(dir_);
  }
  ~TempFile() { fs::remove_all(dir_); }
  std::string path() const { return (dir_ / "memory.db").string(); }

 private:
  fs::path dir_;
};

std::vector<double> vector_of(int i, int dims) {
  std::vector<double> v(static_cast<std::size_t>(dims));
  for (int d = 0; d < dims; ++d) v[static_cast<std::size_t>(d)] = ((i * 31 + d * 17) % 97) / 97.0;
  return v;
}

MemoryRecord record(int i, int dims) {
  MemoryRecord r{.id = "m" + std::to_string(i),
                 .content = "memory number " + std::to_string(i),
                 .created_at = T0.plus_ms(i),
                 .updated_at = T0.plus_ms(i)};
  if (dims > 0) r.embedding = vector_of(i, dims);
  return r;
}

void fill(SQLiteBackend& store, int count, int dims) {
  for (int start = 0; start < count; start += 1000) {
    std::vector<MemoryRecord> batch;
    for (int i = start; i < std::min(count, start + 1000); ++i) batch.push_back(record(i, dims));
    run(store.put_many(std::move(batch)));
  }
}

korvel::async::Task<void> put_all(SQLiteBackend& store, std::vector<MemoryRecord> records) {
  std::vector<korvel::async::TaskHandle<void>> puts;
  puts.reserve(records.size());
  for (auto& r : records) puts.push_back(korvel::async::spawn(store.put(std::move(r))));
  for (auto& h : puts) co_await h;
}

void BM_SqlitePutConcurrent(benchmark::State& state) {
  const int dims = static_cast<int>(state.range(0));
  TempFile file;
  SQLiteBackend store(file.path());
  int next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<MemoryRecord> records;
    for (int i = 0; i < 1000; ++i) records.push_back(record(next++, dims));
    state.ResumeTiming();
    run(put_all(store, std::move(records)));
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_SqlitePutConcurrent)->Arg(0)->Arg(384)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SqlitePutMany(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  TempFile file;
  SQLiteBackend store(file.path());
  int next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<MemoryRecord> records;
    for (int i = 0; i < n; ++i) records.push_back(record(next++, 384));
    state.ResumeTiming();
    run(store.put_many(std::move(records)));
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SqlitePutMany)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

const char* const kInsertRecord =
    "INSERT OR REPLACE INTO memory_records (id, content, memory_type, tenant, version, "
    "metadata_json, created_at, updated_at, category, tags_json, user_id, session_id, source_id, "
    "source_type, source_reliability, is_confirmed, is_disputed, related_to_json, "
    "derived_from_json, contradicts_json, supports_json, importance_score, confidence_score, "
    "quality_score, embedding_json, ttl, lifecycle, previous_version, accessed_at, expires_at, "
    "archived_at, deleted_at, needs_review, is_archived, is_deleted) VALUES (?, ?, ?, ?, ?, ?, ?, "
    "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

void exec(sqlite3* db, const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// Binds the values the backend binds for `r`, its vector as `vector_text`.
void bind_like_the_backend(sqlite3_stmt* stmt, const MemoryRecord& r, const std::string& created,
                           std::string_view vector_text) {
  auto text = [stmt](int i, std::string_view v) {
    sqlite3_bind_text(stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
  };
  text(1, r.id);
  text(2, r.content);
  text(3, "fact");
  text(4, r.tenant);
  sqlite3_bind_int64(stmt, 5, r.version);
  text(6, "{}");
  text(7, created);
  text(8, created);
  text(9, "");
  text(10, "[]");
  text(11, "");
  sqlite3_bind_null(stmt, 12);
  text(13, "");
  text(14, "");
  sqlite3_bind_double(stmt, 15, 0.5);
  sqlite3_bind_int64(stmt, 16, 0);
  sqlite3_bind_int64(stmt, 17, 0);
  for (int i = 18; i <= 21; ++i) text(i, "[]");
  for (int i = 22; i <= 24; ++i) sqlite3_bind_double(stmt, i, 0.0);
  if (vector_text.empty()) {
    sqlite3_bind_null(stmt, 25);
  } else {
    text(25, vector_text);
  }
  sqlite3_bind_null(stmt, 26);
  text(27, "created");
  for (int i = 28; i <= 32; ++i) sqlite3_bind_null(stmt, i);
  for (int i = 33; i <= 35; ++i) sqlite3_bind_int64(stmt, i, 0);
}

// The same insert on the same schema and connection settings through the bare C API: a
// transaction per batch of puts (each row in a savepoint of its own where the concurrent puts use
// them), vector texts made by the same writer, on this one thread. Arguments: dims, rows per
// batch, savepoints.
void BM_SqliteInsertFloor(benchmark::State& state) {
  const int dims = static_cast<int>(state.range(0));
  const int batch = static_cast<int>(state.range(1));
  const bool savepoints = state.range(2) != 0;
  TempFile file;
  { SQLiteBackend store(file.path()); }
  sqlite3* db = nullptr;
  sqlite3_open(file.path().c_str(), &db);
  exec(db, "PRAGMA mmap_size = 2147418112");
  exec(db, "PRAGMA cache_size = -32768");
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* savepoint = nullptr;
  sqlite3_stmt* release = nullptr;
  sqlite3_prepare_v2(db, kInsertRecord, -1, &insert, nullptr);
  sqlite3_prepare_v2(db, "SAVEPOINT put", -1, &savepoint, nullptr);
  sqlite3_prepare_v2(db, "RELEASE put", -1, &release, nullptr);
  auto run_once = [](sqlite3_stmt* stmt) {
    sqlite3_step(stmt);
    sqlite3_reset(stmt);
  };
  std::string vector_text;
  int next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<MemoryRecord> records;
    for (int i = 0; i < batch; ++i) records.push_back(record(next++, dims));
    state.ResumeTiming();
    exec(db, "BEGIN");
    for (const auto& r : records) {
      if (savepoints) run_once(savepoint);
      std::string_view vector;
      if (r.embedding) {
        vector = korvel::memory::backend::internal::write_vector_json(vector_text, *r.embedding);
      }
      const std::string created = r.created_at.isoformat();
      bind_like_the_backend(insert, r, created, vector);
      run_once(insert);
      if (savepoints) run_once(release);
    }
    exec(db, "COMMIT");
  }
  for (sqlite3_stmt* stmt : {insert, savepoint, release}) sqlite3_finalize(stmt);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_SqliteInsertFloor)
    ->Args({0, 1000, 1})
    ->Args({384, 1000, 1})
    ->Args({384, 500, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

constexpr int kSearchRows = 100'000;
constexpr int kDims = 384;

void BM_SqliteSearch(benchmark::State& state) {
  TempFile file;
  SQLiteBackend store(file.path());
  fill(store, kSearchRows, kDims);
  const auto query = vector_of(7, kDims);
  run(store.search(query, {.limit = 10}));  // warms the cache
  for (auto _ : state) benchmark::DoNotOptimize(run(store.search(query, {.limit = 10})));
  state.SetBytesProcessed(state.iterations() * kSearchRows * kDims *
                          static_cast<std::int64_t>(sizeof(double)));
}
BENCHMARK(BM_SqliteSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

// One pass summing a contiguous array of as many doubles as the search scans: the memory-bandwidth
// floor of a scan. Sixteen independent sums, so the adds keep up with the loads.
void BM_BandwidthFloor(benchmark::State& state) {
  std::vector<double> values(static_cast<std::size_t>(kSearchRows) * kDims);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i % 97) / 97.0;
  for (auto _ : state) {
    double lanes[16] = {};
    for (std::size_t i = 0; i < values.size(); i += 16) {
      for (std::size_t k = 0; k < 16; ++k) lanes[k] += values[i + k];
    }
    double sum = 0.0;
    for (double lane : lanes) sum += lane;
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * kSearchRows * kDims *
                          static_cast<std::int64_t>(sizeof(double)));
}
BENCHMARK(BM_BandwidthFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SqliteQueryCandidates(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  TempFile file;
  SQLiteBackend store(file.path());
  fill(store, n, 0);
  for (auto _ : state) benchmark::DoNotOptimize(run(store.query_candidates()));
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SqliteQueryCandidates)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A bare step loop over the same rows and columns, reading every column.
void BM_SqliteStepFloor(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  TempFile file;
  {
    SQLiteBackend store(file.path());
    fill(store, n, 0);
  }
  sqlite3* db = nullptr;
  sqlite3_open(file.path().c_str(), &db);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT id, content, memory_type, tenant, version, metadata_json, created_at, "
                     "updated_at, category, tags_json, user_id, session_id, source_id, "
                     "source_type, source_reliability, is_confirmed, is_disputed, related_to_json, "
                     "derived_from_json, contradicts_json, supports_json, importance_score, "
                     "confidence_score, quality_score, embedding_json, ttl, lifecycle, "
                     "previous_version, accessed_at, expires_at, archived_at, deleted_at, "
                     "needs_review, is_archived, is_deleted FROM memory_records WHERE tenant = ? "
                     "ORDER BY created_at DESC",
                     -1, &stmt, nullptr);
  for (auto _ : state) {
    sqlite3_bind_text(stmt, 1, "default", -1, SQLITE_STATIC);
    std::size_t bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int c = 0; c < 35; ++c) bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, c));
    }
    sqlite3_reset(stmt);
    benchmark::DoNotOptimize(bytes);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SqliteStepFloor)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int kRepairRows = 100'000;

void touch_one_percent(sqlite3* db, int round) {
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  const std::string sql = "UPDATE memory_records SET updated_at = '2030-01-01T00:00:0" +
                          std::to_string(round % 10) + "' WHERE rowid % 100 = 0";
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

void BM_CacheRepair(benchmark::State& state) {
  TempFile file;
  SQLiteBackend store(file.path());
  fill(store, kRepairRows, 8);
  run(store.search(vector_of(1, 8), {.limit = 1}));  // warm
  sqlite3* other = nullptr;
  sqlite3_open(file.path().c_str(), &other);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    touch_one_percent(other, ++round);
    state.ResumeTiming();
    benchmark::DoNotOptimize(run(store.get_batch({"m1"})));  // repairs before reading
  }
  sqlite3_close(other);
}
BENCHMARK(BM_CacheRepair)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StampQueryFloor(benchmark::State& state) {
  TempFile file;
  {
    SQLiteBackend store(file.path());
    fill(store, kRepairRows, 8);
  }
  sqlite3* db = nullptr;
  sqlite3_open(file.path().c_str(), &db);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT tenant, id, stamp FROM memory_record_stamps WHERE "
                     "typeof(tenant) = 'text' AND has_vector",
                     -1, &stmt, nullptr);
  // The same foreign change before each pass, so the floor pays the same page reloads.
  sqlite3* other = nullptr;
  sqlite3_open(file.path().c_str(), &other);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    touch_one_percent(other, ++round);
    state.ResumeTiming();
    std::size_t bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int c = 0; c < 3; ++c) bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, c));
    }
    sqlite3_reset(stmt);
    benchmark::DoNotOptimize(bytes);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(other);
  sqlite3_close(db);
}
BENCHMARK(BM_StampQueryFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
