// Memory search and consolidation pipelines: a search over 100,000 records in one tenant and in
// 100 tenants, the stages after retrieval over 200 scripted hits, a consolidation run over
// 10,000 records, deduplication of one group of 5,000, and a run over 2,500 and over 10,000 records
// finishing the promotions cuts left in every fourth session.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/host/enum.hpp"
#include "korvel/memory/backend/in_memory.hpp"
#include "korvel/memory/clock.hpp"
#include "korvel/memory/pipeline/consolidate.hpp"
#include "korvel/memory/pipeline/search.hpp"

namespace {

using korvel::async::run;
using namespace korvel::memory;
using namespace korvel::memory::pipeline;

// About 200 characters: 30 words from a 5,000-word vocabulary, the same for the same i.
std::string words_of(int i) {
  std::mt19937 generator(static_cast<unsigned>(i));
  std::uniform_int_distribution<int> word(0, 4999);
  std::string text;
  for (int w = 0; w < 30; ++w) text += (w ? " w" : "w") + std::to_string(word(generator));
  return text;
}

MemoryRecord record_of(int i, std::string tenant) {
  const auto now = memory_now();
  return {.id = "m" + std::to_string(i),
          .content = words_of(i),
          .memory_type = MemoryType::EVENT,
          .tenant = std::move(tenant),
          .created_at = now.minus_ms(i),
          .updated_at = now.minus_ms(i),
          .importance_score = (i % 10) / 10.0};
}

korvel::async::Task<void> put_all(std::shared_ptr<backend::MemoryBackend> backend,
                                  std::vector<MemoryRecord> records) {
  for (auto& record : records) co_await backend->put(std::move(record));
}

struct SearchCorpus {
  std::shared_ptr<backend::InMemoryBackend> backend = std::make_shared<backend::InMemoryBackend>();
  std::shared_ptr<MemoryGraph> graph = std::make_shared<MemoryGraph>();

  SearchCorpus(int rows, int tenants) {
    std::vector<MemoryRecord> records;
    for (int i = 0; i < rows; ++i) {
      const std::string tenant = "t" + std::to_string(i % tenants);
      records.push_back(record_of(i, tenant));
      if (i + tenants < rows) {
        graph->create("m" + std::to_string(i), "m" + std::to_string(i + tenants), "related_to",
                      korvel::Value(), tenant);
      }
    }
    run(put_all(backend, std::move(records)));
  }
};

// Every iteration's search on one event loop, so the loop's start is not measured.
korvel::async::Task<void> searches(benchmark::State& state, SearchPipeline& search,
                                   const SearchRequest& request) {
  for (auto _ : state) {
    PipelineResult result = co_await search.execute(request);
    if (!result.success) state.SkipWithError(result.error->c_str());
    benchmark::DoNotOptimize(result);
  }
}

void search_loop(benchmark::State& state, int tenants) {
  static std::map<int, std::unique_ptr<SearchCorpus>> corpora;
  auto& corpus = corpora[tenants];
  if (!corpus) corpus = std::make_unique<SearchCorpus>(static_cast<int>(state.range(0)), tenants);
  SearchPipeline search(std::make_shared<MemoryReadRepository>(corpus->backend),
                        {.graph = corpus->graph});
  const SearchRequest request{.query = MemorySearchQuery{.text = words_of(7).substr(0, 40)},
                              .context = TenantContext{.tenant_id = "t0"}};
  run(searches(state, search, request));
}

void BM_SearchPipeline(benchmark::State& state) { search_loop(state, 1); }
BENCHMARK(BM_SearchPipeline)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_SearchPipelineTenants(benchmark::State& state) { search_loop(state, 100); }
BENCHMARK(BM_SearchPipelineTenants)->Arg(100'000)->Unit(benchmark::kMillisecond);

class FixedHits : public strategy::MemoryStrategy {
 public:
  explicit FixedHits(std::vector<RetrievalResult> hits) : hits_(std::move(hits)) {}
  korvel::async::Task<std::vector<RetrievalResult>> retrieve(
      const MemoryPlan&, const MemoryPolicy&, strategy::RetrievalRepository&) override {
    co_return hits_;
  }

 private:
  std::vector<RetrievalResult> hits_;
};

void BM_SearchStages(benchmark::State& state) {
  SearchCorpus corpus(400, 1);
  std::vector<RetrievalResult> hits;
  for (int i = 0; i < 200; ++i) {
    MemoryRecord record = record_of(i, "t0");
    record.tags = {"a", "b"};
    record.confidence_score = 0.5;
    hits.push_back({.entry = share_record(std::move(record)), .score = 1.0 - i / 400.0});
  }
  SearchPipeline search(std::make_shared<MemoryReadRepository>(corpus.backend),
                        {.strategy = std::make_shared<FixedHits>(hits), .graph = corpus.graph});
  const SearchRequest request{.query = MemorySearchQuery{.text = "w1 w2",
                                                         .tags = std::vector<std::string>{"a"},
                                                         .min_confidence = 0.1,
                                                         .limit = 50},
                              .context = TenantContext{.tenant_id = "t0"}};
  run(searches(state, search, request));
}
BENCHMARK(BM_SearchStages)->Unit(benchmark::kMicrosecond);

// `rows` records of `types` types and `users` users: 30 % near-duplicates of an earlier record,
// working records in sessions of three (ripe groups), and old low-importance events that decay.
std::vector<MemoryRecord> consolidation_corpus(int rows, int types, int users) {
  const auto now = memory_now();
  std::vector<MemoryRecord> records;
  const auto& members = korvel::host::members<MemoryType>();
  for (int i = 0; i < rows; ++i) {
    MemoryRecord record = record_of(i, "t0");
    record.memory_type = members[static_cast<std::size_t>(i % types)];
    record.user_id = "u" + std::to_string((i / types) % users);
    record.importance_score = 0.9;
    if (i % 10 < 3 && i >= types * users) record.content = words_of(i - types * users) + " again";
    if (record.memory_type == MemoryType::WORKING) record.session_id = "s" + std::to_string(i / 36);
    if (record.memory_type == MemoryType::EVENT && i % 4 == 0) {
      record.importance_score = 0.06;
      record.created_at = now.minus_ms(30.0 * 86'400'000.0);
    }
    records.push_back(std::move(record));
  }
  return records;
}

void consolidate_loop(benchmark::State& state, int types, int users) {
  const auto rows = static_cast<int>(state.range(0));
  const auto records = consolidation_corpus(rows, types, users);
  for (auto _ : state) {
    state.PauseTiming();
    auto backend = std::make_shared<backend::InMemoryBackend>();
    run(put_all(backend, records));
    ConsolidationPipeline pipeline(std::make_shared<MemoryReadRepository>(backend),
                                   std::make_shared<MemoryWriteRepository>(backend));
    state.ResumeTiming();
    PipelineResult result = run(pipeline.execute(ConsolidateRequest{.tenant = "t0"}));
    if (!result.success) state.SkipWithError(result.error->c_str());
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

void BM_Consolidate(benchmark::State& state) { consolidate_loop(state, 12, 50); }
BENCHMARK(BM_Consolidate)->Arg(10'000)->Unit(benchmark::kMillisecond);

void BM_DedupOneGroup(benchmark::State& state) { consolidate_loop(state, 1, 1); }
BENCHMARK(BM_DedupOneGroup)->Arg(5'000)->Unit(benchmark::kMillisecond)->Iterations(2);

// `rows` working records in sessions of two, never ripe; in every fourth session one of them is
// archived into a summary a cut left unwritten, which the run finishes.
void BM_FinishCutPromotions(benchmark::State& state) {
  const auto rows = static_cast<int>(state.range(0));
  std::vector<MemoryRecord> records;
  for (int i = 0; i < rows; ++i) {
    MemoryRecord record = record_of(i, "t0");
    record.memory_type = MemoryType::WORKING;
    record.user_id = "u" + std::to_string(i / 10);
    record.session_id = "s" + std::to_string(i / 2);
    if (i % 8 == 0) {
      record.is_archived = true;
      record.lifecycle = LifecycleState::ARCHIVED;
      record.metadata = {{"consolidation_reason", "promoted"},
                         {"superseded_by", "sum_cut" + std::to_string(i)}};
    }
    records.push_back(std::move(record));
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto backend = std::make_shared<backend::InMemoryBackend>();
    run(put_all(backend, records));
    ConsolidationPipeline pipeline(std::make_shared<MemoryReadRepository>(backend),
                                   std::make_shared<MemoryWriteRepository>(backend),
                                   {.config = {.dedup_threshold = 1.0}});
    state.ResumeTiming();
    PipelineResult result = run(pipeline.execute(ConsolidateRequest{.tenant = "t0"}));
    if (!result.success) state.SkipWithError(result.error->c_str());
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_FinishCutPromotions)->Arg(2'500)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace
