// The knowledge runtime and its maintenance pipelines, over in-memory stores.
//
// Maintenance: a delete by source over a 100,000-chunk store of ten sources (one source, 10,000
// chunks, flagged per run; its chunks are put back between runs, untimed), a re-embedding
// re-index of a 10,000-chunk source with an embedder that costs nothing, and one chunk update,
// beside the embed call alone as its floor. Chunks are 60 words with a 384-dimension embedding
// in the record and in the vector store, as ingestion leaves them.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "knowledge_corpus.hpp"
#include "korvel/async/run.hpp"
#include "korvel/foundation/cache/memory.hpp"
#include "korvel/runtime/knowledge/cache.hpp"
#include "korvel/runtime/knowledge/pipeline/delete.hpp"
#include "korvel/runtime/knowledge/pipeline/reindex.hpp"
#include "korvel/runtime/knowledge/pipeline/update.hpp"
#include "korvel/runtime/knowledge/storage_impl.hpp"

namespace {

using namespace korvel;
using namespace korvel::runtime::knowledge;
using namespace korvel::runtime::knowledge::pipeline;
using contracts::KnowledgeChunk;
using contracts::KnowledgeSource;

// =============================================================================================
// Maintenance pipelines: delete by source, re-index of a source, one chunk update.
// =============================================================================================

namespace maintenance {

constexpr int DIMENSIONS = 384;

// One fixed vector for every text: the embedder's own cost is nil, what remains is the copies
// of its answer.
class ZeroCostEmbedder : public embedding::EmbeddingProvider {
 public:
  async::Task<std::vector<double>> embed(std::string) override { co_return vector_; }
  async::Task<std::vector<std::vector<double>>> batch(std::vector<std::string> texts) override {
    co_return std::vector<std::vector<double>>(texts.size(), vector_);
  }
  std::int64_t dimensions() const override { return DIMENSIONS; }

 private:
  std::vector<double> vector_ = bench::vector_of(1, DIMENSIONS);
};

std::string source_of(int chunk, int sources) { return "s" + std::to_string(chunk % sources); }

// `count` ingested chunks spread over `sources` ready sources, each record with its embedding,
// which the vector store shares.
struct Store {
  std::shared_ptr<InMemoryMetadataStore> metadata = std::make_shared<InMemoryMetadataStore>();
  std::shared_ptr<InMemoryContentStore> content = std::make_shared<InMemoryContentStore>();
  std::shared_ptr<InMemoryVectorStore> vectors = std::make_shared<InMemoryVectorStore>();
  std::shared_ptr<StorageRegistry> storage = std::make_shared<StorageRegistry>();
  std::vector<std::shared_ptr<const KnowledgeChunk>> records;

  Store(int count, int sources) {
    storage->register_("metadata", metadata);
    storage->register_("content", content);
    storage->register_("vector", vectors);
    for (int s = 0; s < sources; ++s) {
      std::string id = "s" + std::to_string(s);
      async::run(metadata->store(
          id, std::make_shared<const KnowledgeSource>(KnowledgeSource{.id = id, .state = "ready"}),
          std::nullopt, std::nullopt));
    }
    std::vector<std::string> texts = bench::chunk_texts(count);
    records.reserve(texts.size());
    for (int i = 0; i < count; ++i) {
      const std::string source = source_of(i, sources);
      records.push_back(std::make_shared<const KnowledgeChunk>(
          KnowledgeChunk{.id = source + ":" + std::to_string(i),
                         .content = std::move(texts[static_cast<std::size_t>(i)]),
                         .source_id = source,
                         .source_title = "Guide " + source,
                         .chunk_index = i / sources,
                         .metadata = Value{{"doc_id", "d" + std::to_string(i / 20)}},
                         .embedding = bench::vector_of(i, DIMENSIONS)}));
    }
    for (const auto& record : records) put(record);
  }
  void put(const std::shared_ptr<const KnowledgeChunk>& record) {
    async::run(content->store(record->id, record, std::nullopt, std::nullopt));
    async::run(vectors->store_vector(record->id, Embedding(record, &record->embedding), record,
                                     std::nullopt));
  }
  // Puts the chunks of `source` back as they were before a delete.
  void restore(const std::string& source) {
    for (const auto& record : records) {
      if (record->source_id == source) put(record);
    }
  }
};

std::shared_ptr<KnowledgeCacheInvalidator> invalidator() {
  return std::make_shared<KnowledgeCacheInvalidator>(
      std::make_shared<foundation::cache::MemoryCache>());
}

constexpr int DELETE_SOURCES = 10;

void BM_DeleteBySource(benchmark::State& state) {
  Store store(static_cast<int>(state.range(0)), DELETE_SOURCES);
  DeletePipeline pipeline({.storage = store.storage, .cache_invalidator = invalidator()});
  int run = 0;
  std::int64_t flagged = 0;
  for (auto _ : state) {
    const std::string source = "s" + std::to_string(run++ % DELETE_SOURCES);
    const PipelineResult answer =
        async::run(pipeline.execute(KnowledgeDeleteRequest{.source_id = source}));
    if (!answer.success) state.SkipWithError(answer.error.value_or("").c_str());
    flagged = answer.data["deleted_count"].get<std::int64_t>();
    state.PauseTiming();
    store.restore(source);
    state.ResumeTiming();
  }
  state.counters["flagged"] = static_cast<double>(flagged);
}
BENCHMARK(BM_DeleteBySource)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same store calls without the pipeline: one listing, then per chunk of the source one read,
// the flagged copy written back and the vector deleted.
async::Task<void> delete_directly(Store& store, std::string source) {
  for (auto& [key, value] : co_await store.content->items(std::nullopt)) {
    const auto& record = std::get<std::shared_ptr<const KnowledgeChunk>>(value);
    if (record->source_id != source) continue;
    std::optional<StoredValue> held = co_await store.content->get(key, std::nullopt);
    auto flagged =
        std::make_shared<KnowledgeChunk>(*std::get<std::shared_ptr<const KnowledgeChunk>>(*held));
    flagged->metadata["is_deleted"] = true;
    co_await store.content->store(key, std::shared_ptr<const KnowledgeChunk>(std::move(flagged)),
                                  std::nullopt, std::nullopt);
    co_await store.vectors->delete_(key, std::nullopt);
  }
}

void BM_DeleteBySourceStoreFloor(benchmark::State& state) {
  Store store(static_cast<int>(state.range(0)), DELETE_SOURCES);
  int run = 0;
  for (auto _ : state) {
    const std::string source = "s" + std::to_string(run++ % DELETE_SOURCES);
    async::run(delete_directly(store, source));
    state.PauseTiming();
    store.restore(source);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DeleteBySourceStoreFloor)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ReindexSource(benchmark::State& state) {
  Store store(static_cast<int>(state.range(0)), 1);
  ReindexPipeline pipeline({.storage = store.storage,
                            .embedder = std::make_shared<ZeroCostEmbedder>(),
                            .cache_invalidator = invalidator()});
  for (auto _ : state) {
    const PipelineResult answer =
        async::run(pipeline.execute(KnowledgeReindexRequest{.source_id = "s0", .re_embed = true}));
    if (!answer.success) state.SkipWithError(answer.error.value_or("").c_str());
  }
}
BENCHMARK(BM_ReindexSource)->Arg(10000)->Unit(benchmark::kMillisecond);

constexpr int UPDATE_CHUNKS = 10000;

async::Task<void> update_chunks(benchmark::State& state, UpdatePipeline& pipeline,
                                const std::vector<std::string>& ids,
                                std::vector<std::int64_t>& versions) {
  std::size_t next = 0;
  for (auto _ : state) {
    const std::size_t i = next % ids.size();
    ++next;
    PipelineResult answer = co_await pipeline.execute(
        KnowledgeUpdateRequest{.chunk_id = ids[i],
                               .content = "updated text of chunk " + ids[i],
                               .metadata = Value{{"editor", "bench"}},
                               .version = versions[i]});
    if (!answer.success) {
      state.SkipWithError(answer.error.value_or("").c_str());
      break;
    }
    ++versions[i];
  }
}

void BM_UpdateChunk(benchmark::State& state) {
  Store store(UPDATE_CHUNKS, 10);
  UpdatePipeline pipeline({.storage = store.storage,
                           .embedder = std::make_shared<ZeroCostEmbedder>(),
                           .cache_invalidator = invalidator()});
  std::vector<std::string> ids;
  for (const auto& record : store.records) ids.push_back(record->id);
  std::vector<std::int64_t> versions(ids.size(), 1);
  async::run(update_chunks(state, pipeline, ids, versions));
}
BENCHMARK(BM_UpdateChunk)->Unit(benchmark::kMicrosecond);

async::Task<void> embed_texts(benchmark::State& state, embedding::EmbeddingProvider& embedder) {
  std::size_t next = 0;
  for (auto _ : state) {
    std::string text = "updated text of chunk s0:" + std::to_string(next);
    ++next;
    std::vector<double> vector = co_await embedder.embed(std::move(text));
    benchmark::DoNotOptimize(vector.data());
  }
}

// The update's floor: its embed call alone.
void BM_UpdateEmbedFloor(benchmark::State& state) {
  ZeroCostEmbedder embedder;
  async::run(embed_texts(state, embedder));
}
BENCHMARK(BM_UpdateEmbedFloor)->Unit(benchmark::kMicrosecond);

}  // namespace maintenance

}  // namespace
