// Graph-augmented retrieval: a base retriever's ranking fused by reciprocal rank with a graph
// leg — the query's named entities (asked of a language model), resolved in the tenant's graph,
// weighted with their neighbours, scoring the chunks that hold them.
//
// The graph leg's chunks pass the tests every retriever applies: not soft-deleted, not a
// parent, of the requested sources, matching the filters; a chunk missing under the tenant is
// skipped. A failing graph leg is logged as a warning and the base ranking is answered as it
// came. A chunk both legs found keeps the base leg's candidate, with the "graph" signal added.
//
//   GraphRetriever graph(retriever, graph_store, provider, chunk_lookup);
//   auto found = co_await graph.retrieve("who owns Blue River?", query_vector, {}, 10, 0.5,
//                                        std::nullopt, "acme");
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/providers/base.hpp"
#include "korvel/runtime/knowledge/graph_store.hpp"
#include "korvel/runtime/knowledge/interfaces.hpp"

namespace korvel::runtime::knowledge {

// The stored chunk of an id within a tenant, or absent.
using ChunkLookup = std::function<async::Task<std::optional<contracts::KnowledgeChunk>>(
    std::string chunk_id, std::optional<std::string> tenant)>;

inline constexpr std::string_view GRAPH_ENTITY_PROMPT =
    "List the named entities in the question below. Return ONLY valid JSON: "
    "{{\"entities\":[{{\"name\":\"...\"}}]}}. No prose.\n\nQuestion: {query}";

struct GraphRetrieverOptions {
  std::int64_t depth = 2;
  std::string name = "graph";
  std::int64_t num_query_entities = 8;
};

class GraphRetriever : public KnowledgeRetriever {
 public:
  // ValueError for a negative depth or entity count.
  GraphRetriever(std::shared_ptr<KnowledgeRetriever> base, std::shared_ptr<GraphStore> store,
                 std::shared_ptr<providers::LLMProvider> provider, ChunkLookup chunk_lookup,
                 GraphRetrieverOptions options = {});
  std::string name() const override { return name_; }

  // The entity names of `query`, in reply order; none when the model fails or the reply is no
  // JSON object with an "entities" list.
  async::Task<std::vector<std::string>> query_entities(std::string query);

 protected:
  // Errors of the base retriever propagate. ValueError for a negative `max_chunks`.
  async::Task<std::vector<contracts::RetrievalCandidate>> do_retrieve(
      std::string query, std::optional<std::vector<double>> embedding,
      std::vector<contracts::KnowledgeSource> sources, std::int64_t max_chunks,
      double similarity_threshold, std::optional<Value> filters,
      std::optional<std::string> tenant) override;

 private:
  async::Task<std::vector<contracts::RetrievalCandidate>> graph_leg(
      std::string query, std::int64_t max_chunks, std::optional<std::string> tenant,
      std::vector<contracts::KnowledgeSource> sources, std::optional<Value> filters);

  std::shared_ptr<KnowledgeRetriever> base_;
  std::shared_ptr<GraphStore> store_;
  std::shared_ptr<providers::LLMProvider> provider_;
  ChunkLookup chunk_lookup_;
  std::int64_t depth_;
  std::string name_;
  std::int64_t num_query_entities_;
};

}  // namespace korvel::runtime::knowledge
