#include "korvel/runtime/knowledge/processing/document.hpp"

#include "korvel/host/errors.hpp"

namespace korvel::runtime::knowledge::processing {
namespace {

template <typename Stage>
void append(std::vector<std::shared_ptr<Stage>>& stages, std::shared_ptr<Stage> stage,
            const char* role) {
  if (!stage) throw TypeError(std::string(role) + " must not be null");
  stages.push_back(std::move(stage));
}

}  // namespace

DocumentProcessingPipeline& DocumentProcessingPipeline::add_loader(
    std::shared_ptr<DocumentLoader> loader) {
  append(stages_.loaders, std::move(loader), "loader");
  return *this;
}

DocumentProcessingPipeline& DocumentProcessingPipeline::add_normalizer(
    std::shared_ptr<TextNormalizer> normalizer) {
  append(stages_.normalizers, std::move(normalizer), "normalizer");
  return *this;
}

DocumentProcessingPipeline& DocumentProcessingPipeline::add_cleaner(
    std::shared_ptr<TextCleaner> cleaner) {
  append(stages_.cleaners, std::move(cleaner), "cleaner");
  return *this;
}

DocumentProcessingPipeline& DocumentProcessingPipeline::set_chunker(
    std::shared_ptr<DocumentChunker> chunker) {
  stages_.chunker = std::move(chunker);
  return *this;
}

DocumentProcessingPipeline& DocumentProcessingPipeline::add_enricher(
    std::shared_ptr<ChunkEnricher> enricher) {
  append(stages_.enrichers, std::move(enricher), "enricher");
  return *this;
}

DocumentProcessingPipeline& DocumentProcessingPipeline::set_embedder(
    std::shared_ptr<ChunkEmbedder> embedder) {
  stages_.embedder = std::move(embedder);
  return *this;
}

DocumentProcessingPipeline& DocumentProcessingPipeline::set_persister(
    std::shared_ptr<ChunkPersister> persister) {
  stages_.persister = std::move(persister);
  return *this;
}

async::Task<std::vector<std::string>> DocumentProcessingPipeline::process(
    Value source, std::string source_id, std::optional<Value> config) const {
  return run(stages_, std::move(source), std::move(source_id), std::move(config));
}

async::Task<std::vector<std::string>> DocumentProcessingPipeline::run(Stages stages, Value source,
                                                                      std::string source_id,
                                                                      std::optional<Value> config) {
  std::vector<Document> documents;
  for (const auto& loader : stages.loaders) {
    auto loaded = co_await loader->load(source, config);
    for (auto& document : loaded) documents.push_back(std::move(document));
  }
  for (auto& document : documents) {
    for (const auto& normalizer : stages.normalizers)
      document = co_await normalizer->normalize(std::move(document));
    for (const auto& cleaner : stages.cleaners)
      document = co_await cleaner->clean(std::move(document));
  }
  std::vector<ProcessedChunk> chunks;
  if (stages.chunker) {
    for (auto& document : documents) {
      auto cut = co_await stages.chunker->chunk(std::move(document), config);
      for (auto& chunk : cut) chunks.push_back(std::move(chunk));
    }
  }
  for (const auto& enricher : stages.enrichers)
    chunks = co_await enricher->enrich(std::move(chunks));
  if (stages.embedder) chunks = co_await stages.embedder->embed(std::move(chunks));
  if (!stages.persister) co_return std::vector<std::string>{};
  co_return co_await stages.persister->persist(std::move(chunks), std::move(source_id));
}

}  // namespace korvel::runtime::knowledge::processing
