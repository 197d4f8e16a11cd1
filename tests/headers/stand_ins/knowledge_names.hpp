// Names the knowledge headers' examples leave to the reader: providers and retrievers of the
// reader's own, and the chunks, sources and candidates they work on.
#pragma once

#include <any>
#include <memory>
#include <string>
#include <vector>

#include <korvel/async/task.hpp>
#include <korvel/foundation/cache/memory.hpp>
#include <korvel/host/value.hpp>
#include <korvel/runtime/knowledge/contracts/embedding.hpp>
#include <korvel/runtime/knowledge/contracts/models.hpp>
#include <korvel/runtime/knowledge/contracts/retrieval.hpp>
#include <korvel/runtime/knowledge/interfaces.hpp>
#include <korvel/runtime/knowledge/interfaces_extension.hpp>
#include <korvel/runtime/knowledge/pipeline/registry.hpp>

struct MyEmbedder : korvel::runtime::knowledge::contracts::EmbeddingContract {
  std::string name() const override;
  std::int64_t dimensions() const override;
  korvel::async::Task<korvel::runtime::knowledge::contracts::EmbeddingResult> embed(
      std::vector<std::string> texts) override;
  korvel::async::Task<std::vector<double>> embed_single(std::string text) override;
};
struct MyRetriever : korvel::runtime::knowledge::contracts::RetrieverContract {
  std::string name() const override;
  korvel::async::Task<korvel::runtime::knowledge::contracts::RetrievalResponse> retrieve(
      korvel::runtime::knowledge::contracts::RetrievalRequest request) override;
};
inline std::shared_ptr<korvel::runtime::knowledge::KnowledgeRetriever> retriever;
inline std::shared_ptr<korvel::runtime::knowledge::KnowledgeRetriever> semantic;
inline std::shared_ptr<korvel::runtime::knowledge::CitationGenerator> generator;
inline std::shared_ptr<korvel::runtime::knowledge::FusionStrategy> fusion;
inline std::shared_ptr<korvel::runtime::knowledge::ChunkStrategy> chunker;
inline std::shared_ptr<korvel::runtime::knowledge::pipeline::KnowledgePipeline> search_pipeline;
inline std::vector<korvel::runtime::knowledge::contracts::KnowledgeSource> sources;
inline std::vector<korvel::runtime::knowledge::contracts::RetrievalCandidate> candidates;
inline std::vector<korvel::runtime::knowledge::contracts::RetrievalCandidate> semantic_hits;
inline std::vector<korvel::runtime::knowledge::contracts::RetrievalCandidate> keyword_hits;
inline korvel::runtime::knowledge::contracts::KnowledgeChunk chunk;
inline korvel::runtime::knowledge::contracts::KnowledgeSource source;
inline korvel::Value request;
inline std::string text;
