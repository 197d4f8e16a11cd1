// Knowledge communities: Louvain detection on planted-partition graphs (time and peak memory
// growth), and a report run over leaf communities with a model that answers at once, beside the
// same number of model calls alone (the floor the run's own work adds to).
//
// The SQLite record manager on a file database: replacing one namespace's keys and listing them
// back, each beside the same statements run through the bare C API on one thread. The file also
// holds a second namespace of the same size, as a database of several sources does.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/providers/base.hpp"
#include "korvel/runtime/knowledge/community/detector.hpp"
#include "korvel/runtime/knowledge/community/reporter.hpp"
#include "korvel/runtime/knowledge/community/store.hpp"
#include "korvel/runtime/knowledge/graph_store.hpp"
#include "korvel/runtime/knowledge/incremental.hpp"
#include "korvel/runtime/knowledge/tenancy.hpp"
#include "process_memory.hpp"

namespace {

using korvel::async::Task;
using korvel::runtime::knowledge::Edge;
using korvel::runtime::knowledge::InMemoryGraphStore;
using korvel::runtime::knowledge::contracts::KnowledgeChunk;
namespace community = korvel::runtime::knowledge::community;
namespace providers = korvel::providers;

// Five nodes per edge, 200 groups (node i in group i % 200), nine edges in ten inside a group,
// weights 1 to 3; seed 42.
const std::vector<Edge>& planted_graph(std::size_t edge_count) {
  static std::map<std::size_t, std::vector<Edge>> graphs;
  std::vector<Edge>& edges = graphs[edge_count];
  if (!edges.empty()) return edges;
  constexpr std::size_t groups = 200;
  const std::size_t nodes = edge_count / 5;
  std::mt19937_64 rng(42);
  edges.reserve(edge_count);
  while (edges.size() < edge_count) {
    const std::size_t a = rng() % nodes;
    std::size_t b = rng() % nodes;
    if (rng() % 10 < 9) b = b - b % groups + a % groups;
    if (b >= nodes) b = a % groups;
    edges.emplace_back("e" + std::to_string(a), "e" + std::to_string(b),
                       static_cast<double>(1 + rng() % 3));
  }
  return edges;
}

void BM_LouvainDetect(benchmark::State& state) {
  const std::vector<Edge>& edges = planted_graph(static_cast<std::size_t>(state.range(0)));
  const community::LouvainCommunityDetector detector;
  // Measured on the first run of each size only: later runs reuse memory the allocator kept.
  static std::map<std::int64_t, benchmark::UserCounters> first_run;
  if (!first_run.contains(state.range(0))) {
    korvel::bench::reset_peak_resident();
    const long before = korvel::bench::status_bytes("VmRSS");
    const community::CommunityHierarchy hierarchy = detector.detect(edges, {});
    benchmark::UserCounters& counters = first_run[state.range(0)];
    counters["peak_growth_mib"] =
        static_cast<double>(korvel::bench::status_bytes("VmHWM") - before) / (1024.0 * 1024.0);
    counters["levels"] = static_cast<double>(hierarchy.levels.size());
    std::set<std::string> first, last;
    for (const auto& [node, label] : hierarchy.levels.front()) first.insert(label);
    for (const auto& [node, label] : hierarchy.levels.back()) last.insert(label);
    counters["level0_communities"] = static_cast<double>(first.size());
    counters["top_communities"] = static_cast<double>(last.size());
  }
  for (const auto& [name, counter] : first_run[state.range(0)]) state.counters[name] = counter;
  for (auto _ : state) {
    community::CommunityHierarchy hierarchy = detector.detect(edges, {});
    benchmark::DoNotOptimize(hierarchy);
  }
}
BENCHMARK(BM_LouvainDetect)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// A model that answers every prompt at once with the same report.
class InstantReportModel : public providers::LLMProvider {
 protected:
  Task<std::string> do_complete(std::string, providers::CompleteOptions) override {
    co_return R"({"title": "River towns", "summary": "Towns along the river and who runs them.",
                 "rank": 6})";
  }
  korvel::async::Generator<std::string> do_stream(std::string, providers::StreamOptions) override {
    co_return;
  }
  Task<providers::Embedding> do_embed(std::string) override { co_return {}; }
};

constexpr int kMembers = 10;

std::string entity(int community, int member) {
  return "entity " + std::to_string(community) + "." + std::to_string(member);
}

// Leaf communities of ten entities: each entity relates to the next two of its community and
// to one entity of the next community, and is held by one chunk of 400 characters of its own.
struct ReportWorld {
  explicit ReportWorld(int communities) {
    korvel::async::run(fill(*graph, communities));
    for (int c = 0; c < communities; ++c) {
      community::Community leaf{.id = "L0_C" + std::to_string(c), .level = 0};
      for (int m = 0; m < kMembers; ++m) {
        leaf.member_entity_ids.insert(entity(c, m));
        const std::string id = "chunk " + entity(c, m);
        chunks.emplace(id, KnowledgeChunk{.id = id, .content = std::string(400, 'a' + m)});
      }
      leaves.push_back(std::move(leaf));
    }
  }
  static Task<void> fill(InMemoryGraphStore& graph, int communities) {
    for (int c = 0; c < communities; ++c) {
      for (int m = 0; m < kMembers; ++m) co_await graph.upsert_entity(entity(c, m), "PLACE");
    }
    for (int c = 0; c < communities; ++c) {
      for (int m = 0; m < kMembers; ++m) {
        const std::string self = entity(c, m);
        co_await graph.upsert_relation(self, entity(c, (m + 1) % kMembers), "NEAR");
        co_await graph.upsert_relation(self, entity(c, (m + 2) % kMembers), "NEAR");
        co_await graph.upsert_relation(self, entity((c + 1) % communities, m), "TRADES_WITH");
        co_await graph.add_membership(self, "chunk " + self);
      }
    }
  }
  korvel::runtime::knowledge::ChunkLookup lookup() {
    return
        [this](std::string id, std::optional<std::string>) -> Task<std::optional<KnowledgeChunk>> {
          const auto found = chunks.find(id);
          if (found == chunks.end()) co_return std::nullopt;
          co_return found->second;
        };
  }

  std::shared_ptr<InMemoryGraphStore> graph = std::make_shared<InMemoryGraphStore>();
  std::unordered_map<std::string, KnowledgeChunk> chunks;
  std::vector<community::Community> leaves;
};

ReportWorld& report_world(int communities) {
  static std::map<int, std::unique_ptr<ReportWorld>> worlds;
  auto& world = worlds[communities];
  if (!world) world = std::make_unique<ReportWorld>(communities);
  return *world;
}

void BM_ReporterRun(benchmark::State& state) {
  const int communities = static_cast<int>(state.range(0));
  ReportWorld& world = report_world(communities);
  community::CommunityReporter reporter(std::make_shared<InstantReportModel>(), world.graph,
                                        world.lookup());
  community::InMemoryCommunityStore store;
  for (auto _ : state) korvel::async::run(reporter.generate(world.leaves, store));
  state.SetItemsProcessed(state.iterations() * communities);
  state.counters["us_per_community"] =
      benchmark::Counter(static_cast<double>(state.iterations() * communities) / 1e6,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReporterRun)->Arg(1000)->Unit(benchmark::kMillisecond);

Task<void> ask(providers::LLMProvider& model, const std::string& prompt, int times) {
  for (int i = 0; i < times; ++i) benchmark::DoNotOptimize(co_await model.complete(prompt));
}

// The floor: the same number of calls to the same model with a leaf prompt of the run's size.
void BM_ReporterProviderOnly(benchmark::State& state) {
  const int communities = static_cast<int>(state.range(0));
  InstantReportModel model;
  const std::string prompt(std::string(community::LEAF_PROMPT).size() + 2600, 'p');
  for (auto _ : state) korvel::async::run(ask(model, prompt, communities));
  state.SetItemsProcessed(state.iterations() * communities);
  state.counters["us_per_community"] =
      benchmark::Counter(static_cast<double>(state.iterations() * communities) / 1e6,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReporterProviderOnly)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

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
