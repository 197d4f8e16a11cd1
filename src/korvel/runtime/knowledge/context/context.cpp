#include "korvel/runtime/knowledge/context/context.hpp"

#include <algorithm>

#include "korvel/runtime/knowledge/packaging.hpp"

namespace korvel::runtime::knowledge::context {
namespace {

// The maps are filled field by field: building them from initializer lists copies every entry
// through temporaries, which costs more than the rest of the build.
Value document_of(const contracts::KnowledgeChunk& chunk) {
  Value document = Value::object();
  auto& fields = document.get_ref<Value::object_t&>();
  fields.reserve(7);
  fields.emplace_back("id", chunk.id);
  fields.emplace_back("content", chunk.content);
  fields.emplace_back("source_id", chunk.source_id);
  fields.emplace_back("source_title", chunk.source_title);
  fields.emplace_back("chunk_index", chunk.chunk_index);
  fields.emplace_back("score", chunk.score);
  fields.emplace_back("metadata", chunk.metadata);
  return document;
}

Value citation_of(const contracts::Citation& citation, const std::string& format) {
  Value entry = Value::object();
  auto& fields = entry.get_ref<Value::object_t&>();
  fields.reserve(4);
  fields.emplace_back("source_id", citation.source_id);
  fields.emplace_back("source_title", citation.source_title);
  fields.emplace_back("chunk_index", citation.chunk_index);
  fields.emplace_back("format", format);
  return entry;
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
  output.documents.reserve(retrieval_result.chunks.size());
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
