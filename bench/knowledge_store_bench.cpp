// Knowledge stores: the BM25 index's incremental updates, the in-memory vector store's search
// against a bare cosine pass over the same vectors, and the metadata filter predicate.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "knowledge_corpus.hpp"
#include "korvel/async/run.hpp"
#include "korvel/memory/text.hpp"
#include "korvel/runtime/knowledge/bm25_index.hpp"
#include "korvel/runtime/knowledge/filters.hpp"
#include "korvel/runtime/knowledge/storage_impl.hpp"

namespace {

using korvel::Value;
namespace knowledge = korvel::runtime::knowledge;
using korvel::bench::chunk_texts;
using korvel::bench::vector_of;

std::vector<std::string> chunk_ids(int count) {
  std::vector<std::string> ids;
  for (int i = 0; i < count; ++i) ids.push_back("chunk-" + std::to_string(i));
  return ids;
}

void BM_BM25IndexAdd(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto texts = chunk_texts(n);
  const auto ids = chunk_ids(n);
  for (auto _ : state) {
    knowledge::BM25Index index;
    for (int i = 0; i < n; ++i) index.set(ids[i], texts[i], "source-" + std::to_string(i % 50));
    benchmark::DoNotOptimize(index.n_docs());
    state.PauseTiming();
    { knowledge::BM25Index gone = std::move(index); }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_BM25IndexAdd)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BM25IndexRemove(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto texts = chunk_texts(n);
  const auto ids = chunk_ids(n);
  for (auto _ : state) {
    state.PauseTiming();
    auto index = std::make_unique<knowledge::BM25Index>();
    for (int i = 0; i < n; ++i) index->set(ids[i], texts[i], "source-" + std::to_string(i % 50));
    state.ResumeTiming();
    for (int i = 0; i < n; ++i) index->remove(ids[i]);
    benchmark::DoNotOptimize(index->n_docs());
    state.PauseTiming();
    index.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_BM25IndexRemove)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

Value metadata_of(int i) {
  return Value{{"lang", i % 4 == 0 ? "de" : "en"}, {"year", 1995 + i % 30}, {"kind", "doc"}};
}

// The vectors the store holds, with their norms, for the floor to walk the very same memory.
struct Held {
  std::shared_ptr<const std::vector<double>> vector;
  double norm;
};
std::vector<Held> held_vectors;

knowledge::InMemoryVectorStore& vector_store(int rows, int dims) {
  static std::unique_ptr<knowledge::InMemoryVectorStore> store;
  static int built_rows = 0;
  static int built_dims = 0;
  if (!store || built_rows != rows || built_dims != dims) {
    store = std::make_unique<knowledge::InMemoryVectorStore>();
    held_vectors.clear();
    for (int i = 0; i < rows; ++i) {
      auto chunk = std::make_shared<const korvel::runtime::knowledge::contracts::KnowledgeChunk>(
          korvel::runtime::knowledge::contracts::KnowledgeChunk{.id = "c" + std::to_string(i),
                                                                .metadata = metadata_of(i)});
      auto vector = std::make_shared<const std::vector<double>>(vector_of(i, dims));
      held_vectors.push_back({vector, korvel::memory::vector_norm(*vector)});
      korvel::async::run(store->store_vector("c" + std::to_string(i), vector, chunk, std::nullopt));
    }
    built_rows = rows;
    built_dims = dims;
  }
  return *store;
}

void BM_VectorStoreSearch(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const int dims = static_cast<int>(state.range(1));
  auto& store = vector_store(rows, dims);
  const auto query = vector_of(7, dims);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        korvel::async::run(store.search(query, 10, std::nullopt, std::nullopt)));
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_VectorStoreSearch)->Args({100'000, 384})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VectorStoreSearchFiltered(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const int dims = static_cast<int>(state.range(1));
  auto& store = vector_store(rows, dims);
  const auto query = vector_of(7, dims);
  const Value filter = {{"lang", "en"}, {"year", {{"gte", 2010}}}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(korvel::async::run(store.search(query, 10, filter, std::nullopt)));
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_VectorStoreSearchFiltered)
    ->Args({100'000, 384})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A bare CosineScorer pass over the same vectors (the very objects the store holds).
void BM_KnowledgeVectorFloor(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const int dims = static_cast<int>(state.range(1));
  vector_store(rows, dims);
  const auto query = vector_of(7, dims);
  for (auto _ : state) {
    const korvel::memory::CosineScorer scorer(query);
    double best = -2.0;
    for (const Held& h : held_vectors) best = std::max(best, scorer.score(*h.vector, h.norm));
    benchmark::DoNotOptimize(best);
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_KnowledgeVectorFloor)
    ->Args({100'000, 384})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_FilterMatches(benchmark::State& state) {
  const Value filter = {
      {"lang", {{"in", {"en", "de", "fr"}}}}, {"year", {{"gte", 2020}}}, {"status", "published"}};
  const Value metadata = {
      {"source", "manual"}, {"lang", "fr"}, {"year", 2022}, {"status", "published"}, {"pages", 12}};
  for (auto _ : state) benchmark::DoNotOptimize(knowledge::matches(metadata, filter));
}
BENCHMARK(BM_FilterMatches);

// A filter of N plain fields over metadata of N keys, every field matching: one look-up per
// field. Goal: BM_FilterMatchesWide/160000 under 0.5 s and at most 5x BM_FilterMatchesWide/40000
// (linear in the fields, not quadratic).
void BM_FilterMatchesWide(benchmark::State& state) {
  Value metadata = Value::object();
  Value filter = Value::object();
  for (int64_t i = 0; i < state.range(0); ++i) {
    const std::string key = "field_" + std::to_string(i);
    metadata[key] = i;
    filter[key] = i;
  }
  for (auto _ : state) benchmark::DoNotOptimize(knowledge::matches(metadata, filter));
}
BENCHMARK(BM_FilterMatchesWide)->Arg(40'000)->Arg(160'000)->Unit(benchmark::kMillisecond);

// Its floor: the same N keys looked up, in the same order, in the standard hash map of N keys and
// compared with their values; its own ratio between the sizes shows what the caches add.
void BM_FilterLookupsFloor(benchmark::State& state) {
  std::unordered_map<std::string, int64_t> metadata;
  std::vector<std::pair<std::string, int64_t>> filter;
  for (int64_t i = 0; i < state.range(0); ++i) {
    const std::string key = "field_" + std::to_string(i);
    metadata.emplace(key, i);
    filter.emplace_back(key, i);
  }
  for (auto _ : state) {
    bool all = true;
    for (const auto& [key, wanted] : filter) {
      const auto found = metadata.find(key);
      all = all && found != metadata.end() && found->second == wanted;
    }
    benchmark::DoNotOptimize(all);
  }
}
BENCHMARK(BM_FilterLookupsFloor)->Arg(40'000)->Arg(160'000)->Unit(benchmark::kMillisecond);

}  // namespace
