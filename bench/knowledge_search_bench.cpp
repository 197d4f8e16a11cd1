// Knowledge search: rule planning, first-fit packaging against a bare code-point count of the
// same texts, the context builder, the whole search pipeline over 10,000 chunks against its two
// retrieval legs run alone, the pipeline's own stages over prepared legs, a cached answer, and
// one retrieval statistics record.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "hash_embedder.hpp"
#include "korvel/async/run.hpp"
#include "korvel/foundation/cache/memory.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/runtime/knowledge/context/context.hpp"
#include "korvel/runtime/knowledge/observability.hpp"
#include "korvel/runtime/knowledge/packaging.hpp"
#include "korvel/runtime/knowledge/pipeline/search.hpp"
#include "korvel/runtime/knowledge/planning/planning.hpp"
#include "korvel/runtime/knowledge/retrieval.hpp"
#include "korvel/runtime/knowledge/storage_impl.hpp"
#include "process_memory.hpp"

namespace {

using korvel::Value;
namespace async = korvel::async;
namespace knowledge = korvel::runtime::knowledge;
using knowledge::contracts::KnowledgeChunk;
using knowledge::contracts::RetrievalCandidate;

std::vector<std::string> vocabulary() {
  std::vector<std::string> words;
  for (int i = 0; i < 5000; ++i) {
    std::string word;
    for (int n = i + 1; n > 0; n /= 23) word.push_back(static_cast<char>('a' + n % 23));
    words.push_back(word + (i % 3 == 0 ? "ing" : "s"));
  }
  return words;
}

std::string words_text(std::mt19937& random, const std::vector<std::string>& words, int count) {
  std::string text;
  for (int w = 0; w < count; ++w) {
    const double u = std::uniform_real_distribution<double>(0.0, 1.0)(random);
    text += words[static_cast<std::size_t>(u * u * static_cast<double>(words.size() - 1))];
    text += ' ';
  }
  return text;
}

// Forty-word queries mixing names, acronyms, dates and plain words.
void BM_RulePlanner(benchmark::State& state) {
  std::mt19937 random(7);
  const auto words = vocabulary();
  std::vector<std::string> queries;
  for (int i = 0; i < 64; ++i) {
    queries.push_back("Compare New York City and NASA budgets in 2024-05 " +
                      words_text(random, words, 32) + "for the API of " + std::to_string(i));
  }
  const Value context{{"intent", "compare"}, {"acronym_map", {{"API", "interface"}}}};
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        knowledge::planning::rule_plan(queries[i++ % queries.size()], context));
  }
}
BENCHMARK(BM_RulePlanner);

std::vector<KnowledgeChunk> chunks_of(int count, std::size_t characters) {
  std::vector<KnowledgeChunk> chunks;
  for (int i = 0; i < count; ++i) {
    std::string text;
    while (text.size() < characters) text += "héllo wörld ";
    text.resize(characters);
    chunks.push_back({.id = "c" + std::to_string(i),
                      .content = std::move(text),
                      .source_id = "s" + std::to_string(i % 7),
                      .source_title = "Source",
                      .chunk_index = i,
                      .score = 1.0 / (i + 1)});
  }
  return chunks;
}

// The floor of packaging: the bare code-point count of every text (the estimate is it / 4).
void BM_CodePointFloor(benchmark::State& state) {
  const auto chunks = chunks_of(static_cast<int>(state.range(0)), 500);
  for (auto _ : state) {
    std::size_t total = 0;
    for (const auto& chunk : chunks) total += korvel::unicode::length(chunk.content);
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_CodePointFloor)->Arg(1000);

void BM_PackageChunks(benchmark::State& state) {
  const auto chunks = chunks_of(static_cast<int>(state.range(0)), 500);
  knowledge::ContextPackagerImpl packager;
  for (auto _ : state) {
    state.PauseTiming();
    auto input = chunks;
    state.ResumeTiming();
    auto packed = packager.package(std::move(input), 1'000'000);
    benchmark::DoNotOptimize(packed.second);
    state.PauseTiming();
    { auto gone = std::move(packed); }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PackageChunks)->Arg(1000);

async::Task<void> build_contexts(benchmark::State& state,
                                 const knowledge::contracts::KnowledgeRetrievalResult& result) {
  knowledge::context::DefaultKnowledgeContextBuilder builder;
  for (auto _ : state) {
    auto built = co_await builder.build(result, "inline", 1'000'000);
    benchmark::DoNotOptimize(built.total_tokens);
  }
}

void BM_ContextBuild(benchmark::State& state) {
  knowledge::contracts::KnowledgeRetrievalResult result{
      .chunks = chunks_of(static_cast<int>(state.range(0)), 500),
      .query = "q",
      .strategy_used = "hybrid",
      .reranker_used = "rrf"};
  for (auto& chunk : result.chunks) {
    chunk.citation = knowledge::contracts::Citation{.source_id = chunk.source_id};
  }
  async::run(build_contexts(state, result));
}
BENCHMARK(BM_ContextBuild)->Arg(50);

using korvel::bench::HashEmbedder;

struct Corpus {
  std::shared_ptr<knowledge::StorageRegistry> storage =
      std::make_shared<knowledge::StorageRegistry>();
  std::string query;
  std::vector<double> embedding;
};

const Corpus& corpus_of(int count) {
  static Corpus corpus = [count] {
    Corpus made;
    auto content = std::make_shared<knowledge::InMemoryContentStore>();
    auto vectors = std::make_shared<knowledge::InMemoryVectorStore>();
    made.storage->register_("content", content);
    made.storage->register_("vector", vectors);
    std::mt19937 random(11);
    const auto words = vocabulary();
    for (int i = 0; i < count; ++i) {
      const std::string id = "chunk-" + std::to_string(i);
      auto chunk = std::make_shared<const KnowledgeChunk>(
          KnowledgeChunk{.id = id,
                         .content = words_text(random, words, 60),
                         .source_id = "source-" + std::to_string(i % 50),
                         .source_title = "S",
                         .chunk_index = i});
      async::run(content->store(id, chunk, std::nullopt, std::nullopt));
      async::run(vectors->store_vector(
          id, std::make_shared<const std::vector<double>>(HashEmbedder::vector_of(chunk->content)),
          chunk, std::nullopt));
    }
    made.query = words_text(random, words, 6);
    made.embedding = HashEmbedder::vector_of(made.query);
    return made;
  }();
  return corpus;
}

async::Task<void> run_leg(benchmark::State& state, knowledge::KnowledgeRetriever& leg,
                          const Corpus& corpus) {
  for (auto _ : state) {
    auto found = co_await leg.retrieve(corpus.query, corpus.embedding, {}, 20, 0.0, std::nullopt,
                                       std::nullopt);
    benchmark::DoNotOptimize(found.size());
  }
}

// The two legs of the hybrid search alone, over the same corpus (their sum is the floor).
void BM_SemanticLeg(benchmark::State& state) {
  const Corpus& corpus = corpus_of(static_cast<int>(state.range(0)));
  knowledge::SemanticRetriever leg(corpus.storage);
  async::run(run_leg(state, leg, corpus));
}
BENCHMARK(BM_SemanticLeg)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_KeywordLeg(benchmark::State& state) {
  const Corpus& corpus = corpus_of(static_cast<int>(state.range(0)));
  knowledge::KeywordRetriever leg(corpus.storage);
  async::run(run_leg(state, leg, corpus));
}
BENCHMARK(BM_KeywordLeg)->Arg(10000)->Unit(benchmark::kMillisecond);

async::Task<void> run_searches(benchmark::State& state, knowledge::pipeline::SearchPipeline& search,
                               const knowledge::pipeline::KnowledgeSearchRequest& request) {
  for (auto _ : state) {
    auto answer = co_await search.search(request);
    if (!answer.success) state.SkipWithError(answer.error->c_str());
    benchmark::DoNotOptimize(answer.data);
  }
}

void BM_KnowledgeSearchPipeline(benchmark::State& state) {
  const Corpus& corpus = corpus_of(static_cast<int>(state.range(0)));
  auto strategies = std::make_shared<knowledge::RetrievalStrategyRegistry>();
  strategies->register_(std::make_shared<knowledge::HybridRetriever>(corpus.storage));
  knowledge::pipeline::SearchPipeline search(
      {.strategy_registry = strategies, .embedder = std::make_shared<HashEmbedder>()});
  const knowledge::pipeline::KnowledgeSearchRequest request{.query = corpus.query,
                                                            .similarity_threshold = 0.0};
  async::run(run_searches(state, search, request));
}
BENCHMARK(BM_KnowledgeSearchPipeline)->Arg(10000)->Unit(benchmark::kMillisecond);

// A leg that answers a prepared list: what is left is the pipeline's own work.
class PreparedLeg : public knowledge::KnowledgeRetriever {
 public:
  PreparedLeg(std::string name, std::vector<RetrievalCandidate> answer)
      : name_(std::move(name)), answer_(std::move(answer)) {}
  std::string name() const override { return name_; }

 protected:
  async::Task<std::vector<RetrievalCandidate>> do_retrieve(
      std::string, std::optional<std::vector<double>>,
      std::vector<knowledge::contracts::KnowledgeSource>, std::int64_t, double,
      std::optional<Value>, std::optional<std::string>) override {
    co_return answer_;
  }

 private:
  std::string name_;
  std::vector<RetrievalCandidate> answer_;
};

std::vector<RetrievalCandidate> prepared(const std::string& signal, int offset) {
  std::vector<RetrievalCandidate> list;
  for (auto chunk : chunks_of(20, 500)) {
    chunk.id = "c" + std::to_string(offset + static_cast<int>(list.size()));
    RetrievalCandidate candidate{.chunk = knowledge::contracts::share_chunk(std::move(chunk)),
                                 .score = 1.0 / (offset + list.size() + 1.0),
                                 .strategy = signal};
    candidate.source.id = candidate.chunk->source_id;
    candidate.breakdown.insert_or_assign(signal, candidate.score);
    list.push_back(std::move(candidate));
  }
  return list;
}

void BM_KnowledgeSearchStages(benchmark::State& state) {
  auto strategies = std::make_shared<knowledge::RetrievalStrategyRegistry>();
  strategies->register_(std::make_shared<PreparedLeg>("semantic", prepared("semantic", 0)));
  strategies->register_(std::make_shared<PreparedLeg>("keyword", prepared("keyword", 10)));
  knowledge::pipeline::SearchPipeline search(
      {.strategy_registry = strategies,
       .retrieval_policy =
           Value{{"strategies", {"semantic", "keyword"}}, {"fusion", {{"strategy", "rrf"}}}}});
  const knowledge::pipeline::KnowledgeSearchRequest request{.query = "green tea"};
  async::run(run_searches(state, search, request));
}
BENCHMARK(BM_KnowledgeSearchStages)->Unit(benchmark::kMicrosecond);

void BM_SearchCacheHit(benchmark::State& state) {
  auto strategies = std::make_shared<knowledge::RetrievalStrategyRegistry>();
  strategies->register_(std::make_shared<PreparedLeg>("hybrid", prepared("hybrid", 0)));
  knowledge::pipeline::SearchPipeline search(
      {.strategy_registry = strategies,
       .cache_provider = std::make_shared<korvel::foundation::cache::MemoryCache>()});
  const knowledge::pipeline::KnowledgeSearchRequest request{.query = "green tea"};
  const auto first = async::run(search.search(request));
  state.counters["chunks"] = static_cast<double>(first.data["chunks"].size());
  async::run(run_searches(state, search, request));
}
BENCHMARK(BM_SearchCacheHit)->Unit(benchmark::kMicrosecond);

void BM_ObservabilityRecord(benchmark::State& state) {
  knowledge::KnowledgeObservability stats;
  const knowledge::KnowledgeRetrievalRecord record{.query = "what is the rate limit of the api",
                                                   .strategy_used = "hybrid",
                                                   .reranker_used = "rrf",
                                                   .chunks_returned = 10,
                                                   .latency_ms = 12.5};
  for (int i = 0; i < 1'000'000; ++i) stats.record_retrieval(record);  // past the history bound
  const long before = korvel::bench::status_bytes("VmRSS");
  for (auto _ : state) stats.record_retrieval(record);
  state.counters["rss_growth_kib"] =
      static_cast<double>(korvel::bench::status_bytes("VmRSS") - before) / 1024.0;
}
BENCHMARK(BM_ObservabilityRecord);

}  // namespace
