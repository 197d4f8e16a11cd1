// Memory retrieval: strategies over a SQLite file of 100,000 records (~16 words, 384-dim
// embeddings), the keyword reranker and a tuning run, with the bare vector search beside them.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/memory/backend/sqlite/sqlite.hpp"
#include "korvel/memory/reranker/keyword.hpp"
#include "korvel/memory/strategy.hpp"
#include "korvel/memory/tuning.hpp"
#include "memory/support/retrieval_adapter.hpp"
#include "memory/support/retrieval_fakes.hpp"

namespace {

namespace fs = std::filesystem;
using korvel::async::run;
using namespace korvel::memory;

constexpr int kRows = 100'000;
constexpr int kDims = 384;
const auto T0 = korvel::host::Timestamp::naive(2024, 5, 1, 12);

std::vector<double> vector_of(int i) {
  std::vector<double> v(kDims);
  for (int d = 0; d < kDims; ++d) v[static_cast<std::size_t>(d)] = ((i * 31 + d * 17) % 97) / 97.0;
  return v;
}

// Sixteen words drawn from a 5,000-word vocabulary ("w0" ... "w4999"), the same for the same i.
std::string words_of(int i) {
  std::mt19937 generator(static_cast<unsigned>(i));
  std::uniform_int_distribution<int> word(0, 4999);
  std::string text;
  for (int w = 0; w < 16; ++w) text += (w ? " w" : "w") + std::to_string(word(generator));
  return text;
}

// The 100,000-record file, written once per process.
class Corpus {
 public:
  static Corpus& get() {
    static Corpus corpus;
    return corpus;
  }
  std::string path() const { return (dir_ / "memory.db").string(); }
  ~Corpus() { fs::remove_all(dir_); }

 private:
  Corpus() : dir_(fs::temp_directory_path() / ("korvel-retrieval-bench-" + korvel::uuid4())) {
    fs::create_directories(dir_);
    backend::SQLiteBackend store(path());
    for (int start = 0; start < kRows; start += 1000) {
      std::vector<MemoryRecord> batch;
      for (int i = start; i < start + 1000; ++i) {
        batch.push_back({.id = "m" + std::to_string(i),
                         .content = words_of(i),
                         .memory_type = MemoryType::EVENT,
                         .created_at = T0.plus_ms(i),
                         .updated_at = T0.plus_ms(i),
                         .importance_score = (i % 10) / 10.0,
                         .embedding = vector_of(i)});
      }
      run(store.put_many(std::move(batch)));
    }
    store.close();
  }
  fs::path dir_;
};

korvel::async::Task<void> retrieve_loop(benchmark::State& state, strategy::MemoryStrategy& strategy,
                                        MemoryPlan plan,
                                        strategy::RetrievalRepository& repository) {
  const MemoryPolicy policy = MemoryPolicy::for_tenant("default");
  for (auto _ : state) {
    benchmark::DoNotOptimize(co_await strategy.retrieve(plan, policy, repository));
  }
}

void BM_KeywordStrategy(benchmark::State& state) {
  auto store = std::make_shared<backend::SQLiteBackend>(Corpus::get().path());
  testing::BackendRetrievalRepository repository(store);
  strategy::KeywordStrategy keyword;
  run(store->query_candidate_rows());  // warms the caches the candidates are read from
  run(retrieve_loop(state, keyword, {.query = "w17 w256 w4001", .top_k = 10, .fetch_k = 40},
                    repository));
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_KeywordStrategy)->Unit(benchmark::kMillisecond)->UseRealTime();

// The candidate batch the keyword strategy starts with, alone: its storage floor.
void BM_SqliteQueryCandidateRows(benchmark::State& state) {
  backend::SQLiteBackend store(Corpus::get().path());
  run(store.query_candidate_rows());
  for (auto _ : state) benchmark::DoNotOptimize(run(store.query_candidate_rows()));
}
BENCHMARK(BM_SqliteQueryCandidateRows)->Unit(benchmark::kMillisecond)->UseRealTime();

// The light candidates, each owning its texts, alone.
void BM_SqliteQueryCandidates(benchmark::State& state) {
  backend::SQLiteBackend store(Corpus::get().path());
  run(store.query_candidates());
  for (auto _ : state) benchmark::DoNotOptimize(run(store.query_candidates()));
}
BENCHMARK(BM_SqliteQueryCandidates)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SemanticStrategy(benchmark::State& state) {
  auto store = std::make_shared<backend::SQLiteBackend>(Corpus::get().path());
  testing::BackendRetrievalRepository repository(store);
  strategy::SemanticStrategy semantic(std::make_shared<testing::FixedEmbedder>(vector_of(7)));
  run(store->search(vector_of(7), {.limit = 10}));  // warms the vector cache
  run(retrieve_loop(state, semantic, {.query = "q", .top_k = 10}, repository));
}
BENCHMARK(BM_SemanticStrategy)->Unit(benchmark::kMillisecond)->UseRealTime();

// The vector search the semantic strategy pushes down, alone: its floor.
void BM_SqliteSearch(benchmark::State& state) {
  backend::SQLiteBackend store(Corpus::get().path());
  const auto query = vector_of(7);
  run(store.search(query, {.limit = 10}));
  for (auto _ : state) benchmark::DoNotOptimize(run(store.search(query, {.limit = 10})));
}
BENCHMARK(BM_SqliteSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

korvel::async::Task<void> rerank_loop(benchmark::State& state,
                                      std::vector<RetrievalResult> results) {
  reranker::KeywordReranker keyword;
  for (auto _ : state) {
    results = co_await keyword.rerank("w17 w256 w4001 w9", std::move(results));
    benchmark::DoNotOptimize(results);
  }
}

void BM_KeywordRerank(benchmark::State& state) {
  std::vector<RetrievalResult> results;
  for (int i = 0; i < state.range(0); ++i) {
    results.push_back(
        {.entry = share_record(
             {.id = "m" + std::to_string(i), .content = words_of(i), .created_at = T0.plus_ms(i)}),
         .score = 0.5});
  }
  run(rerank_loop(state, std::move(results)));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_KeywordRerank)->Arg(50)->Unit(benchmark::kMicrosecond);

// 1,000 judgements on 100 queries (4 relevant and 5 not per query, one judged twice): 2,000
// labelled pairs, 201 weight sets per run.
void BM_TunerRun(benchmark::State& state) {
  auto store = std::make_shared<backend::SQLiteBackend>();
  int judgement = 0;
  for (int q = 0; q < 100; ++q) {
    const std::string query = "w" + std::to_string(q) + " w" + std::to_string(q + 100);
    std::vector<MemoryRecord> records;
    for (int r = 0; r < 9; ++r) {
      const int i = q * 9 + r;
      records.push_back({.id = "m" + std::to_string(i),
                         .content = (r < 4 ? query + " " : std::string()) + words_of(i),
                         .memory_type = MemoryType::EVENT,
                         .created_at = T0.plus_ms(i),
                         .updated_at = T0.plus_ms(i),
                         .importance_score = (r % 3) / 3.0});
    }
    run(store->put_many(records));
    for (int r = 0; r < 10; ++r) {
      const int i = q * 9 + std::min(r, 8);
      run(store->put_feedback({.id = "f" + std::to_string(++judgement),
                               .result_id = "m" + std::to_string(i),
                               .type = r < 4 ? FeedbackType::RELEVANT : FeedbackType::NOT_RELEVANT,
                               .metadata = {{"query", query}}}));
    }
  }
  ScoringPolicyTuner tuner(std::make_shared<MemoryReadRepository>(store), store, store,
                           {.margin = 2.0});
  for (auto _ : state) benchmark::DoNotOptimize(run(tuner.tune("default")));
}
BENCHMARK(BM_TunerRun)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
