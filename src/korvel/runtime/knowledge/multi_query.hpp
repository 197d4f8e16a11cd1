// Query widening: a language model rephrases the query, a wrapped retriever runs once for the
// query and once per rephrasing, and the best candidate of each chunk is kept.
//
// The model gets one user message, the template filled with "{n}" (how many rephrasings) and
// "{query}"; its reply is read one rephrasing per line, one list marker ("1.", "2)", "-", "*",
// "•") stripped, blanks, repeats and the query itself dropped. A failed model call or embedding
// is logged as a warning and the search goes on without it. The candidates answered are those
// of the winning retrieval, unchanged, best first.
//
//   MultiQueryRetriever wide(retriever, provider, {.num_queries = 3, .embedder = embedder});
//   auto found = co_await wide.retrieve("tea harvest", query_vector, {}, 10, 0.5, std::nullopt,
//                                       "acme");
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/embedding/base.hpp"
#include "korvel/providers/base.hpp"
#include "korvel/runtime/knowledge/interfaces.hpp"

namespace korvel::runtime::knowledge {

// What the retriever needs of an embedder: one text's vector.
class QueryEmbedder {
 public:
  virtual ~QueryEmbedder() = default;
  virtual async::Task<std::vector<double>> embed(std::string text) = 0;
};

// A QueryEmbedder over an embedding provider.
class ProviderQueryEmbedder : public QueryEmbedder {
 public:
  explicit ProviderQueryEmbedder(std::shared_ptr<embedding::EmbeddingProvider> provider)
      : provider_(std::move(provider)) {}
  async::Task<std::vector<double>> embed(std::string text) override {
    return provider_->embed(std::move(text));
  }

 private:
  std::shared_ptr<embedding::EmbeddingProvider> provider_;
};

inline constexpr std::string_view MULTI_QUERY_PROMPT =
    "Generate {n} alternative search queries that rephrase the question below to improve "
    "retrieval recall. Output ONE query per line, with no numbering, bullets, or extra "
    "commentary.\n\nQuestion: {query}";

struct MultiQueryOptions {
  std::int64_t num_queries = 3;
  // Absent: every rephrasing reuses the caller's embedding.
  std::shared_ptr<QueryEmbedder> embedder{};
  // Absent or empty: MULTI_QUERY_PROMPT.
  std::optional<std::string> prompt_template{};
  std::string name = "multi_query";
};

class MultiQueryRetriever : public KnowledgeRetriever {
 public:
  // ValueError for a negative `num_queries` or a template that is malformed or names another
  // field than "{n}" and "{query}".
  MultiQueryRetriever(std::shared_ptr<KnowledgeRetriever> base,
                      std::shared_ptr<providers::LLMProvider> provider,
                      MultiQueryOptions options = {});
  std::string name() const override { return name_; }

  // The usable rephrasings of `query`, at most `num_queries`, never the query itself; none
  // when the model call fails.
  async::Task<std::vector<std::string>> generate_queries(std::string query);

 protected:
  // Errors of the wrapped retriever propagate. ValueError for a negative `max_chunks`.
  async::Task<std::vector<contracts::RetrievalCandidate>> do_retrieve(
      std::string query, std::optional<std::vector<double>> embedding,
      std::vector<contracts::KnowledgeSource> sources, std::int64_t max_chunks,
      double similarity_threshold, std::optional<Value> filters,
      std::optional<std::string> tenant) override;

 private:
  std::shared_ptr<KnowledgeRetriever> base_;
  std::shared_ptr<providers::LLMProvider> provider_;
  std::int64_t num_queries_;
  std::shared_ptr<QueryEmbedder> embedder_;
  std::string prompt_template_;
  std::string name_;
};

}  // namespace korvel::runtime::knowledge
