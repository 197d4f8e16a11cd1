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
#include "korvel/memory/backend/sqlite/internal/vector_cache.hpp"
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

// One pass summing vectors held as the cache holds them: the memory-bandwidth floor of a scan.
void BM_VectorScanFloor(benchmark::State& state) {
  using namespace korvel::memory::backend::internal;
  VectorMap map;
  for (int i = 0; i < kSearchRows; ++i) {
    auto v = std::make_shared<const std::vector<double>>(vector_of(i, kDims));
    const double norm = korvel::memory::vector_norm(*v);
    map.emplace(RecordKey{"default", "m" + std::to_string(i)}, CachedVector{"", v, norm});
  }
  for (auto _ : state) {
    double sum = 0.0;
    for (const auto& [key, entry] : map) {
      for (double x : *entry.vector) sum += x;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * kSearchRows * kDims *
                          static_cast<std::int64_t>(sizeof(double)));
}
BENCHMARK(BM_VectorScanFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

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
                     "SELECT id, tenant, updated_at, version, rowid FROM memory_records WHERE "
                     "embedding_json IS NOT NULL",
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
      for (int c = 0; c < 5; ++c) bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, c));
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
