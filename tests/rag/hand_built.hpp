// Candidates built by hand for the RAG building-block tests, and their lists read back.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvel/rag/candidates.hpp"

namespace korvel::rag::test {

using List = std::vector<CandidatePtr>;
using Texts = std::vector<std::string>;

inline CandidatePtr candidate(std::string content, double score,
                              std::optional<std::string> document_id = std::nullopt,
                              std::string source_id = "src") {
  return std::make_shared<RetrievalCandidate>(
      RetrievalCandidate{.content = std::move(content),
                         .score = score,
                         .source_id = std::move(source_id),
                         .document_id = std::move(document_id)});
}

inline Texts contents_of(const List& list) {
  Texts texts;
  for (const CandidatePtr& c : list) texts.push_back(c->content);
  return texts;
}

inline std::vector<double> scores_of(const List& list) {
  std::vector<double> scores;
  for (const CandidatePtr& c : list) scores.push_back(c->score);
  return scores;
}

}  // namespace korvel::rag::test
