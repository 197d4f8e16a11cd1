#include "korvel/runtime/knowledge/context/context.hpp"

#include <algorithm>

#include "korvel/runtime/knowledge/packaging.hpp"

namespace korvel::runtime::knowledge::context {
namespace {

Value document_of(const contracts::KnowledgeChunk& chunk) {
  return Value{{"id", chunk.id},
               {"content", chunk.content},
               {"source_id", chunk.source_id},
               {"source_title", chunk.source_title},
               {"chunk_index", chunk.chunk_index},
               {"score", chunk.score},
               {"metadata", chunk.metadata}};
}

Value citation_of(const contracts::Citation& citation, const std::string& format) {
  return Value{{"source_id", citation.source_id},
               {"source_title", citation.source_title},
               {"chunk_index", citation.chunk_index},
               {"format", format}};
}

}  // namespace

std::int64_t DefaultKnowledgeContextBuilder::estimate_tokens(
    std::span<const contracts::KnowledgeChunk> chunks) const {
  std::int64_t total = 0;
  for (const auto& chunk : chunks) total += estimate_text_tokens(chunk.content);
  return total;
}

async::Task<KnowledgeContextOutput> DefaultKnowledgeContextBuilder::do_build(
    const contracts::KnowledgeRetrievalResult& retrieval_result, std::string citation_format,
    std::int64_t budget, std::shared_ptr<KnowledgeSession> session) {
  KnowledgeContextOutput output;
  std::vector<std::string> chunk_ids;
  for (const auto& chunk : retrieval_result.chunks) {
    const std::int64_t tokens = estimate_tokens(std::span(&chunk, 1));
    if (output.total_tokens + tokens > budget) break;
    output.documents.push_back(document_of(chunk));
    output.total_tokens += tokens;
    if (chunk.citation) output.citations.push_back(citation_of(*chunk.citation, citation_format));
    if (std::find(output.sources_used.begin(), output.sources_used.end(), chunk.source_id) ==
        output.sources_used.end()) {
      output.sources_used.push_back(chunk.source_id);
    }
    chunk_ids.push_back(chunk.id);
  }
  if (session) {
    co_await session->track_retrieval(retrieval_result.query, std::move(chunk_ids),
                                      output.sources_used, retrieval_result.strategy_used,
                                      output.total_tokens);
  }
  output.metadata = Value{{"strategy_used", retrieval_result.strategy_used},
                          {"reranker_used", retrieval_result.reranker_used},
                          {"query", retrieval_result.query}};
  co_return output;
}

}  // namespace korvel::runtime::knowledge::context
