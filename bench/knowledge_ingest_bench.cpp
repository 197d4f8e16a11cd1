// Knowledge ingestion: fixed-size chunking (ASCII and mixed scripts), recursive splitting, the
// plain ingest end to end, and an incremental re-ingest where nothing changed. Every figure is
// over a generated corpus of about 7 MB of paragraphs (fixed seed); rates are bytes of document
// text per second. Floors: the bare window copies of the same corpus; the content store's writes
// (its BM25 indexing) of the chunks the plain ingest stores; the unchanged re-ingest with its
// hashes in memory in place of the SQLite file.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "knowledge_corpus.hpp"
#include "korvel/async/run.hpp"
#include "korvel/runtime/knowledge/incremental.hpp"
#include "korvel/runtime/knowledge/pipeline/ingest.hpp"
#include "runtime/knowledge/temp_dir.hpp"

namespace {

using namespace korvel;
using namespace korvel::runtime::knowledge;
using namespace korvel::runtime::knowledge::pipeline;

constexpr std::size_t CORPUS_BYTES = 7 * 1024 * 1024;
constexpr int PARAGRAPHS_PER_DOCUMENT = 20;

// Documents of paragraphs ("\n\n" between them), each paragraph five sentences of the shared
// vocabulary; `mixed` replaces every fifth word with one in another script.
std::vector<std::string> corpus(bool mixed) {
  static const std::vector<std::string> foreign = {"café",   "naïve", "日本語",   "テキスト",
                                                   "данные", "😀",     "ελληνικά", "中文字"};
  std::mt19937 random(7);
  const std::vector<std::string> vocabulary = bench::corpus_vocabulary();
  std::vector<std::string> documents;
  std::size_t total = 0;
  std::size_t word_number = 0;
  while (total < CORPUS_BYTES) {
    std::string document;
    for (int p = 0; p < PARAGRAPHS_PER_DOCUMENT; ++p) {
      if (p > 0) document += "\n\n";
      for (int s = 0; s < 5; ++s) {
        for (int w = 0; w < 18; ++w) {
          const double u = std::uniform_real_distribution<double>(0.0, 1.0)(random);
          if (mixed && ++word_number % 5 == 0) {
            document += foreign[word_number / 5 % foreign.size()];
          } else {
            document += vocabulary[static_cast<std::size_t>(u * u * u * 19999)];
          }
          document += w == 17 ? (s == 4 ? "." : ". ") : " ";
        }
      }
    }
    total += document.size();
    documents.push_back(std::move(document));
  }
  return documents;
}

std::size_t bytes_of(const std::vector<std::string>& documents) {
  std::size_t bytes = 0;
  for (const auto& document : documents) bytes += document.size();
  return bytes;
}

KnowledgeIngestRequest request_of(const std::vector<std::string>& documents,
                                  std::string strategy = "fixed_size") {
  KnowledgeIngestRequest request{.source_id = "bench", .chunk_strategy = std::move(strategy)};
  for (std::size_t i = 0; i < documents.size(); ++i) {
    request.documents.push_back(
        Value{{"id", "doc" + std::to_string(i)}, {"content", documents[i]}});
  }
  return request;
}

// Hands the chunks on as they are.
class NoEnrichment : public EnrichmentProvider {
 public:
  std::string name() const override { return "none"; }
  std::vector<EnrichedChunk> enrich(const std::vector<contracts::KnowledgeChunk>& chunks) override {
    std::vector<EnrichedChunk> out(chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      static_cast<contracts::KnowledgeChunk&>(out[i]) = chunks[i];
    }
    return out;
  }
};

// One fixed 384-dimension vector for every text; counts its batch calls.
class ConstantEmbedder : public embedding::EmbeddingProvider {
 public:
  async::Task<std::vector<double>> embed(std::string) override { co_return vector_; }
  async::Task<std::vector<std::vector<double>>> batch(std::vector<std::string> texts) override {
    ++batches;
    co_return std::vector<std::vector<double>>(texts.size(), vector_);
  }
  std::int64_t dimensions() const override { return 384; }
  int batches = 0;

 private:
  std::vector<double> vector_ = bench::vector_of(1, 384);
};

std::shared_ptr<StorageRegistry> in_memory_storage() {
  auto storage = std::make_shared<StorageRegistry>();
  storage->register_("metadata", std::make_shared<InMemoryMetadataStore>());
  storage->register_("content", std::make_shared<InMemoryContentStore>());
  storage->register_("vector", std::make_shared<InMemoryVectorStore>());
  storage->register_("binary", std::make_shared<InMemoryBinaryStore>());
  return storage;
}

void BM_ChunkFixed(benchmark::State& state, bool mixed) {
  const std::vector<std::string> documents = corpus(mixed);
  const KnowledgeIngestRequest request = request_of(documents);
  std::size_t chunks = 0;
  for (auto _ : state) {
    auto made = IngestPipeline::chunk(request);
    chunks = made.size();
    benchmark::DoNotOptimize(made);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes_of(documents)));
  state.counters["chunks"] = static_cast<double>(chunks);
}
BENCHMARK_CAPTURE(BM_ChunkFixed, ascii, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ChunkFixed, mixed, true)->Unit(benchmark::kMillisecond);

// The floor: the same 500-byte windows every 450 bytes, copied out of the ASCII corpus.
void BM_ChunkFixedFloor(benchmark::State& state) {
  const std::vector<std::string> documents = corpus(false);
  for (auto _ : state) {
    std::vector<std::string> windows;
    for (const std::string& document : documents) {
      for (std::size_t i = 0; i < document.size(); i += 450)
        windows.push_back(document.substr(i, 500));
    }
    benchmark::DoNotOptimize(windows);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes_of(documents)));
}
BENCHMARK(BM_ChunkFixedFloor)->Unit(benchmark::kMillisecond);

void BM_RecursiveSplit(benchmark::State& state) {
  const std::vector<std::string> documents = corpus(false);
  const std::int64_t max_size = state.range(0);
  for (auto _ : state) {
    for (const std::string& document : documents) {
      benchmark::DoNotOptimize(IngestPipeline::recursive_split(document, max_size));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes_of(documents)));
}
BENCHMARK(BM_RecursiveSplit)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_IngestPlain(benchmark::State& state) {
  const std::vector<std::string> documents = corpus(false);
  const KnowledgeIngestRequest request = request_of(documents);
  std::int64_t chunks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto pipeline = std::make_unique<IngestPipeline>(
        IngestPipelineOptions{.storage = in_memory_storage(),
                              .enrichment = std::make_shared<NoEnrichment>(),
                              .embedder = std::make_shared<ConstantEmbedder>()});
    state.ResumeTiming();
    PipelineResult answer = async::run(pipeline->execute(request));
    if (!answer.success) state.SkipWithError(answer.error->c_str());
    chunks = answer.metadata["chunks_created"].get<std::int64_t>();
    state.PauseTiming();
    pipeline.reset();  // the stores' teardown is not the ingest's
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes_of(documents)));
  state.counters["chunks"] = static_cast<double>(chunks);
}
BENCHMARK(BM_IngestPlain)->Unit(benchmark::kMillisecond);

// The floor of the plain ingest: the content store alone taking the same chunks (each indexed
// for BM25), built beforehand.
void BM_ContentStoreFloor(benchmark::State& state) {
  const std::vector<std::string> documents = corpus(false);
  std::vector<std::shared_ptr<const contracts::KnowledgeChunk>> chunks;
  for (auto& chunk : IngestPipeline::chunk(request_of(documents))) {
    chunks.push_back(std::make_shared<const contracts::KnowledgeChunk>(std::move(chunk)));
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_unique<InMemoryContentStore>();
    state.ResumeTiming();
    async::run([](InMemoryContentStore& content,
                  const std::vector<std::shared_ptr<const contracts::KnowledgeChunk>>& all)
                   -> async::Task<void> {
      for (const auto& chunk : all)
        co_await content.store(chunk->id, chunk, std::nullopt, std::nullopt);
    }(*store, chunks));
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes_of(documents)));
}
BENCHMARK(BM_ContentStoreFloor)->Unit(benchmark::kMillisecond);

// 10,000 chunks ingested once, then again unchanged: only hashing, the record diff and the blob
// rewrite remain, and no embedding call.
void run_unchanged(benchmark::State& state, std::shared_ptr<RecordManager> records) {
  KnowledgeIngestRequest request = request_of(corpus(false));
  request.chunk_overlap = 0;
  std::size_t bytes = 0;
  {
    // Size the request to 10,000 fixed windows of 500 characters.
    std::vector<Value> kept;
    std::size_t windows = 0;
    for (Value& document : request.documents) {
      const std::size_t size = document["content"].get_ref<const std::string&>().size();
      const std::size_t count = (size + 499) / 500;
      if (windows + count > 10000) break;
      windows += count;
      bytes += size;
      kept.push_back(std::move(document));
    }
    request.documents = std::move(kept);
  }
  auto embedder = std::make_shared<ConstantEmbedder>();
  IngestPipeline pipeline({.storage = in_memory_storage(),
                           .enrichment = std::make_shared<NoEnrichment>(),
                           .embedder = embedder,
                           .record_manager = std::move(records)});
  PipelineResult first = async::run(pipeline.execute(request));
  if (!first.success) state.SkipWithError(first.error->c_str());
  const int batches_before = embedder->batches;
  std::int64_t chunks = 0;
  for (auto _ : state) {
    PipelineResult answer = async::run(pipeline.execute(request));
    chunks = answer.metadata["chunks_created"].get<std::int64_t>();
  }
  if (embedder->batches != batches_before) state.SkipWithError("an unchanged run embedded");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["chunks"] = static_cast<double>(chunks);
}

// The hashes kept by the SQLite record manager in a database file.
void BM_IngestIncrementalUnchanged(benchmark::State& state) {
  const TempDir dir;
  run_unchanged(state, std::make_shared<SQLiteRecordManager>(dir.file("records.db")));
}
BENCHMARK(BM_IngestIncrementalUnchanged)->Unit(benchmark::kMillisecond);

// The floor: the same run with the hashes held in memory, so the difference is the database's.
void BM_IngestIncrementalUnchangedInMemoryFloor(benchmark::State& state) {
  run_unchanged(state, std::make_shared<InMemoryRecordManager>());
}
BENCHMARK(BM_IngestIncrementalUnchangedInMemoryFloor)->Unit(benchmark::kMillisecond);

}  // namespace
