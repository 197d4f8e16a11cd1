// The knowledge runtime and its maintenance pipelines, over in-memory stores.
//
// Facade: 1,000 documents (4.5 MB, 10,000 chunks) ingested through the runtime and then
// searched 1,000 times, and RAG chunks over the same 10,000 chunks. Their floors, over the same
// corpus, embedder and stores: the ingest pipeline alone (BM_IngestPlain) and the search pipeline
// alone (BM_KnowledgeSearchPipeline/10000); a deterministic 384-dimension hashing embedder and no
// enrichment on either side.
//
// Maintenance: a delete by source over a 100,000-chunk store of ten sources (one source, 10,000
// chunks, flagged per run; its chunks are put back between runs, untimed), a delete of a
// one-chunk source after 1,000 and 8,000 deleted ones (a folder kept in sync), a re-embedding
// re-index of a 10,000-chunk source with an embedder that costs nothing, and one chunk update,
// beside the embed call alone as its floor. Chunks are 60 words with a 384-dimension embedding
// in the record and in the vector store, as ingestion leaves them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "hash_embedder.hpp"
#include "knowledge_corpus.hpp"
#include "korvel/async/run.hpp"
#include "korvel/foundation/cache/memory.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/runtime/knowledge.hpp"
#include "korvel/runtime/knowledge/cache.hpp"
#include "korvel/runtime/knowledge/pipeline/delete.hpp"
#include "korvel/runtime/knowledge/pipeline/reindex.hpp"
#include "korvel/runtime/knowledge/pipeline/update.hpp"
#include "korvel/runtime/knowledge/storage_impl.hpp"
#include "runtime/knowledge/in_memory_storage.hpp"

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

// The same store calls without the pipeline: the source's keys, then per chunk one read, the
// flagged copy written back and the vector deleted.
async::Task<void> delete_directly(InMemoryContentStore& content, InMemoryVectorStore& vectors,
                                  std::string source) {
  for (std::string& key : co_await content.keys_for_source(source, std::nullopt)) {
    std::optional<StoredValue> held = co_await content.get(key, std::nullopt);
    auto flagged =
        std::make_shared<KnowledgeChunk>(*std::get<std::shared_ptr<const KnowledgeChunk>>(*held));
    flagged->metadata["is_deleted"] = true;
    co_await content.store(key, std::shared_ptr<const KnowledgeChunk>(std::move(flagged)),
                           std::nullopt, std::nullopt);
    co_await vectors.delete_(key, std::nullopt);
  }
}

void BM_DeleteBySourceStoreFloor(benchmark::State& state) {
  Store store(static_cast<int>(state.range(0)), DELETE_SOURCES);
  int run = 0;
  for (auto _ : state) {
    const std::string source = "s" + std::to_string(run++ % DELETE_SOURCES);
    async::run(delete_directly(*store.content, *store.vectors, source));
    state.PauseTiming();
    store.restore(source);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DeleteBySourceStoreFloor)->Arg(100000)->Unit(benchmark::kMillisecond);

// A folder kept in sync for a long time: `history` one-chunk sources ingested and deleted through
// the runtime (their chunks stay, flagged), then per iteration a batch of one-chunk sources
// deleted, ingested again untimed before it (their keys are reused, so the history stays as it
// was). Goal: /8000 within 3x of /1000, as the store floor below stays.
constexpr int SYNC_BATCH = 100;

std::string synced_file(int i) { return "file-" + std::to_string(i) + ".md"; }

struct SyncedFolder {
  std::shared_ptr<StorageRegistry> storage = test::in_memory_storage();
  KnowledgeRuntime runtime{{.storage_registry = storage,
                            .embedder = std::make_shared<ZeroCostEmbedder>(),
                            .record_manager = std::make_shared<InMemoryRecordManager>()}};

  explicit SyncedFolder(int history) {
    for (int i = 0; i < history; ++i) {
      ingest(synced_file(SYNC_BATCH + i));
      async::run(runtime.delete_source(synced_file(SYNC_BATCH + i)));
    }
    for (int i = 0; i < SYNC_BATCH; ++i) ingest(synced_file(i));
  }
  void ingest(const std::string& source) {
    const auto result = async::run(runtime.ingest(KnowledgeIngestRequest{
        .documents = {Value{{"id", "d"}, {"content", "penguin walrus otter " + source}}},
        .source_id = source}));
    if (result.status != "success") throw RuntimeError(result.error.value_or("ingest failed"));
  }
};

async::Task<bool> delete_batch(KnowledgeRuntime& runtime) {
  bool all = true;
  for (int i = 0; i < SYNC_BATCH; ++i) all = co_await runtime.delete_source(synced_file(i)) && all;
  co_return all;
}

void BM_DeleteSourceAfterHistory(benchmark::State& state) {
  SyncedFolder folder(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (!async::run(delete_batch(folder.runtime))) {
      state.SkipWithError("a source was not deleted");
      break;
    }
    state.PauseTiming();
    for (int i = 0; i < SYNC_BATCH; ++i) folder.ingest(synced_file(i));
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * SYNC_BATCH);
}
BENCHMARK(BM_DeleteSourceAfterHistory)->Arg(1000)->Arg(8000)->Unit(benchmark::kMicrosecond);

async::Task<void> delete_batch_directly(InMemoryContentStore& content,
                                        InMemoryVectorStore& vectors) {
  for (int i = 0; i < SYNC_BATCH; ++i) co_await delete_directly(content, vectors, synced_file(i));
}

// Its floor: the store calls of the same deletes without the runtime and its pipeline, over the
// same history.
void BM_DeleteSourceAfterHistoryStoreFloor(benchmark::State& state) {
  SyncedFolder folder(static_cast<int>(state.range(0)));
  auto content = std::dynamic_pointer_cast<InMemoryContentStore>(folder.storage->get("content"));
  auto vectors = std::dynamic_pointer_cast<InMemoryVectorStore>(folder.storage->get("vector"));
  std::vector<std::shared_ptr<const KnowledgeChunk>> live;
  for (int i = 0; i < SYNC_BATCH; ++i) {
    live.push_back(std::get<std::shared_ptr<const KnowledgeChunk>>(
        *async::run(content->get(synced_file(i) + ":d:0", std::nullopt))));
  }
  for (auto _ : state) {
    async::run(delete_batch_directly(*content, *vectors));
    state.PauseTiming();
    for (const auto& chunk : live) {
      async::run(content->store(chunk->id, chunk, std::nullopt, std::nullopt));
      async::run(vectors->store_vector(chunk->id, Embedding(chunk, &chunk->embedding), chunk,
                                       std::nullopt));
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * SYNC_BATCH);
}
BENCHMARK(BM_DeleteSourceAfterHistoryStoreFloor)
    ->Arg(1000)
    ->Arg(8000)
    ->Unit(benchmark::kMicrosecond);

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

// =============================================================================================
// The facade: ingest and search through the runtime, RAG chunks, and their pipelines alone.
// =============================================================================================

namespace facade {

constexpr int DOCUMENTS = 1000;
// Ten windows of up to 500 characters, every 450.
constexpr std::size_t DOCUMENT_BYTES = 4500;
constexpr int SEARCHES = 1000;

std::vector<std::string> documents() {
  std::mt19937 random(7);
  const std::vector<std::string> vocabulary = bench::corpus_vocabulary();
  std::vector<std::string> out;
  for (int d = 0; d < DOCUMENTS; ++d) {
    std::string text;
    while (text.size() < DOCUMENT_BYTES) {
      const double u = std::uniform_real_distribution<double>(0.0, 1.0)(random);
      text += vocabulary[static_cast<std::size_t>(u * u * u * 19999)];
      text += ' ';
    }
    text.resize(DOCUMENT_BYTES);
    out.push_back(std::move(text));
  }
  return out;
}

KnowledgeIngestRequest request_of(const std::vector<std::string>& texts) {
  KnowledgeIngestRequest request{.source_id = "bench"};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    request.documents.push_back(Value{{"id", "doc" + std::to_string(i)}, {"content", texts[i]}});
  }
  return request;
}

std::vector<std::string> queries() {
  std::mt19937 random(11);
  const std::vector<std::string> vocabulary = bench::corpus_vocabulary();
  std::vector<std::string> out;
  for (int q = 0; q < 16; ++q) {
    std::string text;
    for (int w = 0; w < 6; ++w) {
      const double u = std::uniform_real_distribution<double>(0.0, 1.0)(random);
      text += vocabulary[static_cast<std::size_t>(u * u * u * 19999)] + " ";
    }
    out.push_back(std::move(text));
  }
  return out;
}

// Hands the chunks on as they are.
class NoEnrichment : public EnrichmentProvider {
 public:
  std::string name() const override { return "none"; }
  std::vector<EnrichedChunk> enrich(const std::vector<KnowledgeChunk>& chunks) override {
    std::vector<EnrichedChunk> out(chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      static_cast<KnowledgeChunk&>(out[i]) = chunks[i];
    }
    return out;
  }
};

using bench::HashEmbedder;
using test::in_memory_storage;

std::unique_ptr<KnowledgeRuntime> new_runtime(std::shared_ptr<StorageRegistry> storage) {
  return std::make_unique<KnowledgeRuntime>(
      KnowledgeRuntimeOptions{.storage_registry = std::move(storage),
                              .enrichment = std::make_shared<NoEnrichment>(),
                              .embedder = std::make_shared<HashEmbedder>()});
}

double elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
      .count();
}

// The runtime over the whole corpus, ingested once.
struct Ingested {
  std::shared_ptr<StorageRegistry> storage = in_memory_storage();
  std::unique_ptr<KnowledgeRuntime> runtime = new_runtime(storage);
  Ingested() { async::run(runtime->ingest(request_of(documents()))); }
};

const Ingested& ingested() {
  static const Ingested corpus;
  return corpus;
}

// Whether every one of the searches found something.
async::Task<bool> search_all(KnowledgeRuntime& runtime, const std::vector<std::string>& asked) {
  bool all_found = true;
  for (int i = 0; i < SEARCHES; ++i) {
    auto found = co_await runtime.search(asked[static_cast<std::size_t>(i) % asked.size()],
                                         {.similarity_threshold = 0.0});
    all_found = all_found && !found.empty();
    benchmark::DoNotOptimize(found.data());
  }
  co_return all_found;
}

// Ingest through the runtime, then 1,000 searches through it; the counters split the two.
void BM_RuntimeIngestSearch(benchmark::State& state) {
  const KnowledgeIngestRequest request = request_of(documents());
  const std::vector<std::string> asked = queries();
  double ingest_ms = 0.0, search_ms = 0.0;
  std::int64_t chunks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto runtime = new_runtime(in_memory_storage());
    state.ResumeTiming();
    auto started = std::chrono::steady_clock::now();
    auto result = async::run(runtime->ingest(request));
    ingest_ms += elapsed_ms(started);
    chunks = result.chunks_created;
    started = std::chrono::steady_clock::now();
    const bool all_found = async::run(search_all(*runtime, asked));
    search_ms += elapsed_ms(started) / SEARCHES;
    if (!all_found) {
      state.SkipWithError("a search found nothing");
      break;
    }
    state.PauseTiming();
    runtime.reset();  // the stores' teardown is neither ingest nor search
    state.ResumeTiming();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["ingest_ms"] = ingest_ms / n;
  state.counters["search_ms"] = search_ms / n;
  state.counters["chunks"] = static_cast<double>(chunks);
}
BENCHMARK(BM_RuntimeIngestSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

// Floor of the ingest: the ingest pipeline alone, same request and collaborators.
void BM_IngestPlain(benchmark::State& state) {
  const KnowledgeIngestRequest request = request_of(documents());
  for (auto _ : state) {
    state.PauseTiming();
    auto pipeline = std::make_unique<IngestPipeline>(
        pipeline::IngestPipelineOptions{.storage = in_memory_storage(),
                                        .enrichment = std::make_shared<NoEnrichment>(),
                                        .embedder = std::make_shared<HashEmbedder>()});
    state.ResumeTiming();
    PipelineResult answer = async::run(pipeline->execute(request));
    if (!answer.success) state.SkipWithError(answer.error->c_str());
    state.PauseTiming();
    pipeline.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_IngestPlain)->Unit(benchmark::kMillisecond)->UseRealTime();

async::Task<void> run_pipeline_searches(benchmark::State& state, pipeline::SearchPipeline& search,
                                        const std::vector<std::string>& asked) {
  std::size_t i = 0;
  for (auto _ : state) {
    const pipeline::KnowledgeSearchRequest request{.query = asked[i % asked.size()],
                                                   .similarity_threshold = 0.0};
    ++i;
    auto answer = co_await search.search(request);
    if (!answer.success) state.SkipWithError(answer.error->c_str());
    benchmark::DoNotOptimize(answer.data);
  }
}

// Floor of the search: the hybrid search pipeline alone over the runtime's stores.
void BM_KnowledgeSearchPipeline(benchmark::State& state) {
  const Ingested& corpus = ingested();
  auto strategies = std::make_shared<RetrievalStrategyRegistry>();
  strategies->register_(std::make_shared<HybridRetriever>(corpus.storage));
  pipeline::SearchPipeline search(
      {.strategy_registry = strategies, .embedder = std::make_shared<HashEmbedder>()});
  async::run(run_pipeline_searches(state, search, queries()));
}
BENCHMARK(BM_KnowledgeSearchPipeline)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

async::Task<void> run_rag_chunks(benchmark::State& state, KnowledgeRuntime& runtime,
                                 const std::vector<std::string>& asked) {
  std::size_t i = 0;
  for (auto _ : state) {
    std::string query = asked[i % asked.size()];
    ++i;
    auto chunks = co_await runtime.rag_chunks(std::move(query));
    benchmark::DoNotOptimize(chunks.data());
  }
}

async::Task<void> run_rag_requests(benchmark::State& state, pipeline::SearchPipeline& search,
                                   const std::vector<std::string>& asked) {
  std::size_t i = 0;
  for (auto _ : state) {
    const pipeline::KnowledgeSearchRequest request{.query = asked[i % asked.size()],
                                                   .max_chunks = 5};
    ++i;
    auto answer = co_await search.search(request);
    benchmark::DoNotOptimize(answer.data);
  }
}

// The request `rag_chunks` sends (five chunks, the default threshold), to the search pipeline
// alone: what RAG chunks cost beyond it is the facade's own work.
void BM_RagChunksPipelineFloor(benchmark::State& state) {
  const Ingested& corpus = ingested();
  auto strategies = std::make_shared<RetrievalStrategyRegistry>();
  strategies->register_(std::make_shared<HybridRetriever>(corpus.storage));
  pipeline::SearchPipeline search(
      {.strategy_registry = strategies, .embedder = std::make_shared<HashEmbedder>()});
  async::run(run_rag_requests(state, search, queries()));
}
BENCHMARK(BM_RagChunksPipelineFloor)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Five RAG chunks per question from the 10,000 chunks.
void BM_RagChunks(benchmark::State& state) {
  async::run(run_rag_chunks(state, *ingested().runtime, queries()));
}
BENCHMARK(BM_RagChunks)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace facade

}  // namespace
