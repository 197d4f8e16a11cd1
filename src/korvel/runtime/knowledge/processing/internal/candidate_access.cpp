#include "korvel/runtime/knowledge/processing/internal/candidate_access.hpp"

#include "korvel/host/text.hpp"

namespace korvel::runtime::knowledge::processing::internal {

using contracts::KnowledgeChunk;
using contracts::RetrievalCandidate;

std::string content_of(const Candidate& candidate) {
  if (const auto* c = std::get_if<RetrievalCandidate>(&candidate)) return c->chunk.content;
  if (const auto* c = std::get_if<KnowledgeChunk>(&candidate)) return c->content;
  return host::str_form(std::get<Value>(candidate));
}

Candidate with_content(const Candidate& candidate, std::string content) {
  if (const auto* c = std::get_if<RetrievalCandidate>(&candidate)) {
    auto copy = *c;
    copy.chunk.content = std::move(content);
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

std::optional<contracts::Citation>* citation_of(Candidate& candidate) {
  if (auto* c = std::get_if<RetrievalCandidate>(&candidate)) return &c->chunk.citation;
  if (auto* c = std::get_if<KnowledgeChunk>(&candidate)) return &c->citation;
  return nullptr;
}

}  // namespace korvel::runtime::knowledge::processing::internal
