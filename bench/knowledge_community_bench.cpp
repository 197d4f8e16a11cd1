// The SQLite record manager on a file database: replacing one namespace's keys and listing them
// back, each beside the same statements run through the bare C API on one thread. The file also
// holds a second namespace of the same size, as a database of several sources does.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "korvel/async/run.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/runtime/knowledge/incremental.hpp"
#include "korvel/runtime/knowledge/tenancy.hpp"

namespace {

namespace fs = std::filesystem;
using korvel::async::run;
using korvel::runtime::knowledge::content_hash;
using korvel::runtime::knowledge::RecordMap;
using korvel::runtime::knowledge::SQLiteRecordManager;

class TempFile {
 public:
  TempFile() : dir_(fs::temp_directory_path() / ("korvel-bench-" + korvel::host::uuid4())) {
    fs::create_directories(dir_);
  }
  ~TempFile() { fs::remove_all(dir_); }
  std::string path() const { return (dir_ / "records.db").string(); }

 private:
  fs::path dir_;
};

const std::string& source_namespace() {
  static const std::string scoped = korvel::runtime::knowledge::scoped_key("acme", "handbook");
  return scoped;
}
const std::string kOtherNamespace = "wiki";

// Chunk ids of one source ("source:document:index", 40 chunks a document) to their hashes.
RecordMap records(const std::string& source, std::int64_t count) {
  RecordMap map;
  for (std::int64_t i = 0; i < count; ++i) {
    map.insert_or_assign(source + ":doc-" + std::to_string(i / 40) + ":" + std::to_string(i),
                         content_hash("chunk text " + source + std::to_string(i)));
  }
  return map;
}

// A manager on a new file that holds the other namespace already.
void fill_other(SQLiteRecordManager& manager, std::int64_t count) {
  run(manager.set_keys(kOtherNamespace, records(kOtherNamespace, count)));
}

void exec(sqlite3* db, const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

void bind_static(sqlite3_stmt* stmt, int i, const std::string& text) {
  sqlite3_bind_text64(stmt, i, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

// The bare connection, with the same cache and memory map the library's connection asks for.
sqlite3* open_bare(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  exec(db, "PRAGMA mmap_size = 2147418112");
  exec(db, "PRAGMA cache_size = -32768");
  return db;
}

// Items: rows written. Each iteration replaces a namespace that the untimed step emptied.
void BM_RecordManagerSetKeys(benchmark::State& state) {
  TempFile file;
  SQLiteRecordManager manager(file.path());
  fill_other(manager, state.range(0));
  const RecordMap fresh = records("handbook", state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    run(manager.delete_namespace(source_namespace()));
    RecordMap given = fresh;
    state.ResumeTiming();
    run(manager.set_keys(source_namespace(), std::move(given)));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RecordManagerSetKeys)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the same deletion and prepared inserts in one transaction on the calling thread.
void BM_RecordManagerSetKeysFloor(benchmark::State& state) {
  TempFile file;
  {
    SQLiteRecordManager manager(file.path());
    fill_other(manager, state.range(0));
  }
  const RecordMap fresh = records("handbook", state.range(0));
  const std::string& ns = source_namespace();
  sqlite3* db = open_bare(file.path());
  sqlite3_stmt* clear = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "DELETE FROM knowledge_index_records WHERE namespace = ?", -1, &clear,
                     nullptr);
  sqlite3_prepare_v2(db,
                     "INSERT INTO knowledge_index_records (namespace, key, hash) VALUES (?, ?, ?)",
                     -1, &insert, nullptr);
  auto delete_namespace = [&] {
    bind_static(clear, 1, ns);
    sqlite3_step(clear);
    sqlite3_reset(clear);
  };
  for (auto _ : state) {
    state.PauseTiming();
    delete_namespace();
    state.ResumeTiming();
    exec(db, "BEGIN");
    delete_namespace();
    for (const auto& [key, hash] : fresh) {
      bind_static(insert, 1, ns);
      bind_static(insert, 2, key);
      bind_static(insert, 3, hash);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    exec(db, "COMMIT");
  }
  sqlite3_finalize(clear);
  sqlite3_finalize(insert);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RecordManagerSetKeysFloor)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Items: keys listed.
void BM_RecordManagerListKeys(benchmark::State& state) {
  TempFile file;
  SQLiteRecordManager manager(file.path());
  fill_other(manager, state.range(0));
  run(manager.set_keys(source_namespace(), records("handbook", state.range(0))));
  for (auto _ : state) {
    RecordMap listed = run(manager.list_keys(source_namespace()));
    benchmark::DoNotOptimize(listed.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RecordManagerListKeys)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the same query stepped through, both texts of each row read, nothing kept.
void BM_RecordManagerListKeysFloor(benchmark::State& state) {
  TempFile file;
  {
    SQLiteRecordManager manager(file.path());
    fill_other(manager, state.range(0));
    run(manager.set_keys(source_namespace(), records("handbook", state.range(0))));
  }
  sqlite3* db = open_bare(file.path());
  sqlite3_stmt* read = nullptr;
  sqlite3_prepare_v2(db, "SELECT rowid, key, hash FROM knowledge_index_records WHERE namespace = ?",
                     -1, &read, nullptr);
  for (auto _ : state) {
    bind_static(read, 1, source_namespace());
    std::size_t bytes = 0;
    while (sqlite3_step(read) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(read, 0));
      benchmark::DoNotOptimize(sqlite3_column_text(read, 1));
      bytes +=
          static_cast<std::size_t>(sqlite3_column_bytes(read, 0) + sqlite3_column_bytes(read, 1));
    }
    sqlite3_reset(read);
    benchmark::DoNotOptimize(bytes);
  }
  sqlite3_finalize(read);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RecordManagerListKeysFloor)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
