// The abstract knowledge components: a retrieval strategy, a reranker, a source that ingests
// and answers by itself, a citation generator and a context packager.
//
// They hold no state and give no behaviour. Where an operation has defaults, a public
// non-virtual member holds them and calls the protected `do_` virtual that implementations
// override. `KnowledgeRetriever::retrieve` takes the tenant last and without a default, so every
// call names it; std::nullopt is the default namespace.
//
//   std::vector<contracts::RetrievalCandidate> found = co_await retriever->retrieve(
//       "tea", std::nullopt, sources, 10, 0.5, std::nullopt, "acme");
//   contracts::Citation citation = generator->generate(chunk);   // format "inline"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/knowledge/contracts/models.hpp"

namespace korvel::runtime::knowledge {

// One retrieval strategy of the knowledge search path.
class KnowledgeRetriever {
 public:
  virtual ~KnowledgeRetriever() = default;
  virtual std::string name() const = 0;
  // At most `max_chunks` candidates for `query` from `sources` within `tenant`'s namespace.
  async::Task<std::vector<contracts::RetrievalCandidate>> retrieve(
      std::string query, std::optional<std::vector<double>> embedding,
      std::vector<contracts::KnowledgeSource> sources, std::int64_t max_chunks,
      double similarity_threshold, std::optional<Value> filters,
      std::optional<std::string> tenant) {
    return do_retrieve(std::move(query), std::move(embedding), std::move(sources), max_chunks,
                       similarity_threshold, std::move(filters), std::move(tenant));
  }

 protected:
  virtual async::Task<std::vector<contracts::RetrievalCandidate>> do_retrieve(
      std::string query, std::optional<std::vector<double>> embedding,
      std::vector<contracts::KnowledgeSource> sources, std::int64_t max_chunks,
      double similarity_threshold, std::optional<Value> filters,
      std::optional<std::string> tenant) = 0;
};

// Reorders retrieval candidates (the knowledge area's reranker).
class Reranker {
 public:
  virtual ~Reranker() = default;
  virtual std::string name() const = 0;
  virtual async::Task<std::vector<contracts::RetrievalCandidate>> rerank(
      std::string query, std::vector<contracts::RetrievalCandidate> candidates,
      std::int64_t top_k) = 0;
};

// A source that ingests documents and answers queries by itself.
class SourceProvider {
 public:
  virtual ~SourceProvider() = default;
  virtual std::string name() const = 0;
  virtual async::Task<std::vector<contracts::KnowledgeChunk>> ingest(std::vector<Value> documents,
                                                                     Value config) = 0;
  async::Task<std::vector<contracts::RetrievalCandidate>> retrieve(
      std::string query, std::optional<std::vector<double>> embedding, std::int64_t max_chunks,
      std::optional<Value> filters = std::nullopt) {
    return do_retrieve(std::move(query), std::move(embedding), max_chunks, std::move(filters));
  }

 protected:
  virtual async::Task<std::vector<contracts::RetrievalCandidate>> do_retrieve(
      std::string query, std::optional<std::vector<double>> embedding, std::int64_t max_chunks,
      std::optional<Value> filters) = 0;
};

// Builds the citation of a chunk.
class CitationGenerator {
 public:
  virtual ~CitationGenerator() = default;
  virtual std::string name() const = 0;
  contracts::Citation generate(const contracts::KnowledgeChunk& chunk,
                               std::string format = "inline") {
    return do_generate(chunk, std::move(format));
  }

 protected:
  virtual contracts::Citation do_generate(const contracts::KnowledgeChunk& chunk,
                                          std::string format) = 0;
};

// Fits chunks into a token budget.
class ContextPackager {
 public:
  virtual ~ContextPackager() = default;
  virtual std::string name() const = 0;
  virtual std::int64_t estimate_tokens(std::string_view text) = 0;
  // The chunks chosen to fit `budget`, and the tokens they use.
  virtual std::pair<std::vector<contracts::KnowledgeChunk>, std::int64_t> package(
      std::vector<contracts::KnowledgeChunk> chunks, std::int64_t budget) = 0;
};

}  // namespace korvel::runtime::knowledge
