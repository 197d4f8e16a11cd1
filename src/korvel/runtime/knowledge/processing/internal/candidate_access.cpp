#include "korvel/runtime/knowledge/processing/internal/candidate_access.hpp"

#include "korvel/host/text.hpp"

namespace korvel::runtime::knowledge::processing::internal {

using contracts::KnowledgeChunk;
using contracts::RetrievalCandidate;

std::string content_of(const Candidate& candidate) {
  if (const auto* c = std::get_if<RetrievalCandidate>(&candidate)) return c->chunk->content;
  if (const auto* c = std::get_if<KnowledgeChunk>(&candidate)) return c->content;
  return host::str_form(std::get<Value>(candidate));
}

Candidate with_content(const Candidate& candidate, std::string content) {
  if (const auto* c = std::get_if<RetrievalCandidate>(&candidate)) {
    auto copy = *c;
    contracts::edit_chunk(copy, [&](KnowledgeChunk& chunk) { chunk.content = std::move(content); });
    return copy;
  }
  if (const auto* c = std::get_if<KnowledgeChunk>(&candidate)) {
    auto copy = *c;
    copy.content = std::move(content);
    return copy;
  }
  return candidate;
}

double score_of(const Candidate& candidate) {
  if (const auto* c = std::get_if<RetrievalCandidate>(&candidate)) return c->score;
  if (const auto* c = std::get_if<KnowledgeChunk>(&candidate)) return c->score;
  return 0.0;
}

void set_score(Candidate& candidate, double score) {
  if (auto* c = std::get_if<RetrievalCandidate>(&candidate)) c->score = score;
  if (auto* c = std::get_if<KnowledgeChunk>(&candidate)) c->score = score;
}

const std::optional<contracts::Citation>* citation_of(const Candidate& candidate) {
  if (const auto* c = std::get_if<RetrievalCandidate>(&candidate)) return &c->chunk->citation;
  if (const auto* c = std::get_if<KnowledgeChunk>(&candidate)) return &c->citation;
  return nullptr;
}

void set_citation_page(Candidate& candidate, std::int64_t page) {
  const auto set_page = [page](KnowledgeChunk& chunk) {
    if (chunk.citation) chunk.citation->page = page;
  };
  if (auto* c = std::get_if<RetrievalCandidate>(&candidate)) contracts::edit_chunk(*c, set_page);
  if (auto* c = std::get_if<KnowledgeChunk>(&candidate)) set_page(*c);
}

void ensure_metadata_map(Candidate& candidate) {
  auto* c = std::get_if<RetrievalCandidate>(&candidate);
  if (c == nullptr || !c->chunk->metadata.is_null()) return;
  contracts::edit_chunk(*c, [](KnowledgeChunk& chunk) { chunk.metadata = Value::object(); });
}

}  // namespace korvel::runtime::knowledge::processing::internal
