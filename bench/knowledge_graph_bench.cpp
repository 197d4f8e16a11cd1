// The SQLite graph store: concurrent relation upserts and the neighbourhood walk on a file
// database, each beside the same statements run through the bare C API on one thread.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "korvel/async/handle.hpp"
#include "korvel/async/run.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/runtime/knowledge/graph_store_sqlite.hpp"

namespace {

namespace fs = std::filesystem;
using korvel::async::run;
using korvel::runtime::knowledge::SqliteGraphStore;

constexpr int kInFlight = 1000;
constexpr int kEntities = 10000;
constexpr int kOutDegree = 10;  // 100,000 relations
constexpr int kSeeds = 8;

class TempFile {
 public:
  TempFile() : dir_(fs::temp_directory_path() / ("korvel-bench-" + korvel::host::uuid4())) {
    fs::create_directories(dir_);
  }
  ~TempFile() { fs::remove_all(dir_); }
  std::string path() const { return (dir_ / "graph.db").string(); }

 private:
  fs::path dir_;
};

std::string entity(int i) { return "entity " + std::to_string(i); }
// The k-th target of entity i: scattered, so a walk meets few repeats.
int target_of(int i, int k) {
  return static_cast<int>((i * 7919LL + k * 104729LL + 1) % kEntities);
}

void exec(sqlite3* db, const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

void bind_text(sqlite3_stmt* stmt, int i, const std::string& text) {
  sqlite3_bind_text64(stmt, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

constexpr const char* kUpsert =
    "INSERT INTO relations(tenant,source_id,target_id,type,weight) VALUES(?,?,?,?,?) ON "
    "CONFLICT(tenant,source_id,target_id,type) DO UPDATE SET weight = weight + excluded.weight";

korvel::async::Task<void> upsert_all(SqliteGraphStore& store, int first) {
  std::vector<korvel::async::TaskHandle<void>> writes;
  writes.reserve(kInFlight);
  for (int i = first; i < first + kInFlight; ++i) {
    writes.push_back(korvel::async::spawn(
        store.upsert_relation(entity(i / kOutDegree), entity(i), "RELATED", 0.5, "acme")));
  }
  for (auto& write : writes) co_await write;
}

// Items: relations written.
void BM_SqliteGraphUpsert(benchmark::State& state) {
  TempFile file;
  SqliteGraphStore store(file.path());
  int next = 0;
  for (auto _ : state) {
    run(upsert_all(store, next));
    next += kInFlight;
  }
  state.SetItemsProcessed(state.iterations() * kInFlight);
}
BENCHMARK(BM_SqliteGraphUpsert)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the same upserts in one transaction, each in a savepoint, on the loop's thread.
void BM_SqliteGraphUpsertFloor(benchmark::State& state) {
  TempFile file;
  { SqliteGraphStore schema(file.path()); }
  sqlite3* db = nullptr;
  sqlite3_open(file.path().c_str(), &db);
  sqlite3_stmt* upsert = nullptr;
  sqlite3_stmt* savepoint = nullptr;
  sqlite3_stmt* release = nullptr;
  sqlite3_prepare_v2(db, kUpsert, -1, &upsert, nullptr);
  sqlite3_prepare_v2(db, "SAVEPOINT write", -1, &savepoint, nullptr);
  sqlite3_prepare_v2(db, "RELEASE write", -1, &release, nullptr);
  auto run_once = [](sqlite3_stmt* stmt) {
    sqlite3_step(stmt);
    sqlite3_reset(stmt);
  };
  int next = 0;
  for (auto _ : state) {
    exec(db, "BEGIN");
    for (int i = next; i < next + kInFlight; ++i) {
      run_once(savepoint);
      bind_text(upsert, 1, "acme");
      bind_text(upsert, 2, entity(i / kOutDegree));
      bind_text(upsert, 3, entity(i));
      bind_text(upsert, 4, "RELATED");
      sqlite3_bind_double(upsert, 5, 0.5);
      run_once(upsert);
      run_once(release);
    }
    exec(db, "COMMIT");
    next += kInFlight;
  }
  for (sqlite3_stmt* stmt : {upsert, savepoint, release}) sqlite3_finalize(stmt);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kInFlight);
}
BENCHMARK(BM_SqliteGraphUpsertFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

// A file holding kEntities entities with kOutDegree relations each, written once.
class Graph {
 public:
  Graph() {
    { SqliteGraphStore schema(file_.path()); }
    sqlite3* db = nullptr;
    sqlite3_open(file_.path().c_str(), &db);
    exec(db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO entities(tenant,id,name,type) VALUES('acme',?,?,'T')", -1,
                       &insert, nullptr);
    for (int i = 0; i < kEntities; ++i) {
      bind_text(insert, 1, entity(i));
      bind_text(insert, 2, entity(i));
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_prepare_v2(db, kUpsert, -1, &insert, nullptr);
    for (int i = 0; i < kEntities; ++i) {
      for (int k = 0; k < kOutDegree; ++k) {
        bind_text(insert, 1, "acme");
        bind_text(insert, 2, entity(i));
        bind_text(insert, 3, entity(target_of(i, k)));
        bind_text(insert, 4, "RELATED");
        sqlite3_bind_double(insert, 5, 0.9);
        sqlite3_step(insert);
        sqlite3_reset(insert);
      }
    }
    sqlite3_finalize(insert);
    exec(db, "COMMIT");
    sqlite3_close(db);
  }
  std::string path() const { return file_.path(); }

 private:
  TempFile file_;
};

const Graph& graph() {
  static const Graph built;
  return built;
}

korvel::async::Task<std::size_t> walk_seeds(SqliteGraphStore& store) {
  std::size_t reached = 0;
  for (int seed = 0; seed < kSeeds; ++seed) {
    reached += (co_await store.neighbors(entity(seed * 997), 2, "acme")).size();
  }
  co_return reached;
}

// One iteration: the depth-2 walks from kSeeds entities, one after another. Items: walks.
void BM_SqliteGraphNeighbors(benchmark::State& state) {
  SqliteGraphStore store(graph().path());
  std::size_t reached = 0;
  for (auto _ : state) reached = run(walk_seeds(store));
  state.counters["reached"] = static_cast<double>(reached);
  state.SetItemsProcessed(state.iterations() * kSeeds);
}
BENCHMARK(BM_SqliteGraphNeighbors)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The floor: the same reads (the start's entity row, then each hop's relations of the frontier)
// through the bare C API on this thread, with the frontier kept in plain vectors.
void BM_SqliteGraphNeighborsFloor(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(graph().path().c_str(), &db);
  sqlite3_stmt* exists = nullptr;
  sqlite3_prepare_v2(db, "SELECT 1 FROM entities WHERE tenant='acme' AND id=?", -1, &exists,
                     nullptr);
  std::size_t reached = 0;
  for (auto _ : state) {
    reached = 0;
    for (int seed = 0; seed < kSeeds; ++seed) {
      const std::string start = entity(seed * 997);
      bind_text(exists, 1, start);
      benchmark::DoNotOptimize(sqlite3_step(exists));
      sqlite3_reset(exists);
      std::vector<std::string> visited{start};
      std::vector<std::string> frontier{start};
      for (int hop = 0; hop < 2; ++hop) {
        std::string sql =
            "SELECT source_id,target_id,weight FROM relations WHERE tenant='acme' AND source_id "
            "IN (?";
        for (std::size_t i = 1; i < frontier.size(); ++i) sql += ",?";
        sql += ") ORDER BY rowid";
        sqlite3_stmt* read = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &read, nullptr);
        for (std::size_t i = 0; i < frontier.size(); ++i)
          bind_text(read, static_cast<int>(i + 1), frontier[i]);
        std::vector<std::string> next;
        while (sqlite3_step(read) == SQLITE_ROW) {
          std::string target(reinterpret_cast<const char*>(sqlite3_column_text(read, 1)));
          if (std::find(visited.begin(), visited.end(), target) != visited.end()) continue;
          visited.push_back(target);
          next.push_back(std::move(target));
        }
        sqlite3_finalize(read);
        reached += next.size();
        frontier = std::move(next);
      }
    }
  }
  sqlite3_finalize(exists);
  sqlite3_close(db);
  state.counters["reached"] = static_cast<double>(reached);
  state.SetItemsProcessed(state.iterations() * kSeeds);
}
BENCHMARK(BM_SqliteGraphNeighborsFloor)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
