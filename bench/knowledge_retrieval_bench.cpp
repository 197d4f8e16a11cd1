// Knowledge retrieval over 100,000 chunks of 60 words: the keyword retriever on four rare terms
// and on a term every chunk holds, the semantic retriever and the hybrid of the two beside it
// (the hybrid's floor is the sum of its legs), and reciprocal-rank fusion of three lists.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "knowledge_corpus.hpp"
#include "korvel/async/default_event_loop.hpp"
#include "korvel/runtime/knowledge/fusion.hpp"
#include "korvel/runtime/knowledge/retrieval.hpp"
#include "korvel/runtime/knowledge/storage_impl.hpp"

namespace {

namespace knowledge = korvel::runtime::knowledge;
namespace async = korvel::async;
using knowledge::contracts::KnowledgeChunk;
using knowledge::contracts::RetrievalCandidate;

constexpr int DIMS = 384;
constexpr const char* COMMON_TERM = "everywhere";

// Four words the corpus draws about a hundred times each.
std::string rare_query() {
  const std::vector<std::string> vocabulary = korvel::bench::corpus_vocabulary();
  return vocabulary[19990] + " " + vocabulary[19991] + " " + vocabulary[19992] + " " +
         vocabulary[19993];
}

async::Task<void> fill(std::shared_ptr<knowledge::InMemoryContentStore> content,
                       std::shared_ptr<knowledge::InMemoryVectorStore> vectors, int rows) {
  const std::vector<std::string> texts = korvel::bench::chunk_texts(rows, 59);
  for (int i = 0; i < rows; ++i) {
    const std::string id = "chunk-" + std::to_string(i);
    auto chunk = std::make_shared<const KnowledgeChunk>(
        KnowledgeChunk{.id = id,
                       .content = texts[static_cast<std::size_t>(i)] + COMMON_TERM,
                       .source_id = "source-" + std::to_string(i % 50),
                       .source_title = "Source"});
    co_await content->store(id, chunk, std::nullopt, std::nullopt);
    co_await vectors->store_vector(
        id, std::make_shared<const std::vector<double>>(korvel::bench::vector_of(i, DIMS)), chunk,
        std::nullopt);
  }
}

// The registry over one corpus of `rows` chunks, built once per process.
std::shared_ptr<knowledge::StorageRegistry> corpus(async::DefaultEventLoop& loop, int rows) {
  static std::shared_ptr<knowledge::StorageRegistry> storage;
  static int built_rows = 0;
  if (!storage || built_rows != rows) {
    auto content = std::make_shared<knowledge::InMemoryContentStore>();
    auto vectors = std::make_shared<knowledge::InMemoryVectorStore>();
    loop.run_until_complete(fill(content, vectors, rows));
    storage = std::make_shared<knowledge::StorageRegistry>();
    storage->register_("content", content);
    storage->register_("vector", vectors);
    built_rows = rows;
  }
  return storage;
}

// The top 10 for `query` over a corpus of `state.range(0)` chunks; with `with_vector`, the
// query vector is row 7's of `state.range(1)` dimensions.
template <class Retriever>
void retrieve_top_ten(benchmark::State& state, const std::string& query, bool with_vector) {
  async::DefaultEventLoop loop;
  Retriever retriever(corpus(loop, static_cast<int>(state.range(0))));
  std::optional<std::vector<double>> embedding;
  if (with_vector) embedding = korvel::bench::vector_of(7, static_cast<int>(state.range(1)));
  std::size_t found = 0;
  for (auto _ : state) {
    const auto candidates = loop.run_until_complete(
        retriever.retrieve(query, embedding, {}, 10, 0.0, std::nullopt, std::nullopt));
    found = candidates.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["found"] = static_cast<double>(found);
}

void BM_KeywordRetrieve(benchmark::State& state) {
  retrieve_top_ten<knowledge::KeywordRetriever>(state, rare_query(), false);
}
BENCHMARK(BM_KeywordRetrieve)->Arg(100'000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_KeywordRetrieveCommon(benchmark::State& state) {
  retrieve_top_ten<knowledge::KeywordRetriever>(state, COMMON_TERM, false);
}
BENCHMARK(BM_KeywordRetrieveCommon)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The hybrid's first leg alone, on the hybrid's query.
void BM_SemanticRetrieve(benchmark::State& state) {
  retrieve_top_ten<knowledge::SemanticRetriever>(state, rare_query(), true);
}
BENCHMARK(BM_SemanticRetrieve)->Args({100'000, DIMS})->Unit(benchmark::kMillisecond)->UseRealTime();

// Goal: at most BM_SemanticRetrieve + BM_KeywordRetrieve + 10%.
void BM_HybridRetrieve(benchmark::State& state) {
  retrieve_top_ten<knowledge::HybridRetriever>(state, rare_query(), true);
}
BENCHMARK(BM_HybridRetrieve)->Args({100'000, DIMS})->Unit(benchmark::kMillisecond)->UseRealTime();

// `lists` rankings of `size` candidates each, every list shifted by a third of its length, so
// chunks recur across lists; a chunk found twice is the one chunk the store holds.
std::vector<std::vector<RetrievalCandidate>> rankings(int lists, int size) {
  const std::vector<std::string> texts = korvel::bench::chunk_texts(lists * size);
  std::vector<knowledge::contracts::ChunkRef> chunks;
  for (int chunk = 0; chunk < lists * size; ++chunk) {
    chunks.push_back(
        knowledge::contracts::share_chunk({.id = "chunk-" + std::to_string(chunk),
                                           .content = texts[static_cast<std::size_t>(chunk)],
                                           .source_id = "source-" + std::to_string(chunk % 50)}));
  }
  std::vector<std::vector<RetrievalCandidate>> out(static_cast<std::size_t>(lists));
  for (int list = 0; list < lists; ++list) {
    for (int rank = 0; rank < size; ++rank) {
      const int chunk = rank + list * size / 3;
      RetrievalCandidate candidate{.chunk = chunks[static_cast<std::size_t>(chunk)],
                                   .score = 1.0 / (rank + 1),
                                   .strategy = list == 0 ? "semantic" : "keyword"};
      candidate.source.id = candidate.chunk->source_id;
      candidate.breakdown.insert_or_assign(list == 0 ? "embedding" : "keyword", candidate.score);
      out[static_cast<std::size_t>(list)].push_back(std::move(candidate));
    }
  }
  return out;
}

void BM_RRFFuse(benchmark::State& state, int lists, int size) {
  const auto input = rankings(lists, size);
  knowledge::RRFFusion fusion;
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = input;
    state.ResumeTiming();
    auto fused = fusion.fuse(std::move(copy));
    benchmark::DoNotOptimize(fused.data());
    state.PauseTiming();
    fused.clear();  // the caller's to release
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * lists * size);
}
BENCHMARK_CAPTURE(BM_RRFFuse, 3x1000, 3, 1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Floors of the fusion: the reciprocal-rank ranking alone, over borrowed lists (what a fusion
// that owned no candidates would cost), and releasing the lists a by-value fusion takes over
// (it must destroy every duplicate it does not answer).
void BM_RRFRankOnly(benchmark::State& state, int lists, int size) {
  const auto input = rankings(lists, size);
  std::vector<const std::vector<RetrievalCandidate>*> views;
  for (const auto& list : input) views.push_back(&list);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        knowledge::internal::reciprocal_rank_fuse(views, 60, knowledge::internal::Survivor::FIRST));
  }
  state.SetItemsProcessed(state.iterations() * lists * size);
}
BENCHMARK_CAPTURE(BM_RRFRankOnly, 3x1000, 3, 1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CandidateListsRelease(benchmark::State& state, int lists, int size) {
  const auto input = rankings(lists, size);
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = input;
    state.ResumeTiming();
    copy.clear();
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations() * lists * size);
}
BENCHMARK_CAPTURE(BM_CandidateListsRelease, 3x1000, 3, 1000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
