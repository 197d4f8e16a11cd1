// Candidate lists for the RAG tests: built from contents and scores, read back as contents.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/interfaces/rag/reranker.hpp"

namespace korvel::interfaces::rag::test {

using List = std::vector<CandidatePtr>;
using Texts = std::vector<std::string>;

inline CandidatePtr candidate(std::string content, double score = 0.25) {
  return std::make_shared<RetrievalCandidate>(RetrievalCandidate{.content = std::move(content),
                                                                 .score = score,
                                                                 .source_id = "src",
                                                                 .document_id = "doc",
                                                                 .metadata = {{"lang", "en"}}});
}

inline List candidates(const Texts& contents) {
  List list;
  for (const std::string& content : contents) list.push_back(candidate(content));
  return list;
}

inline Texts contents_of(const List& list) {
  Texts texts;
  for (const CandidatePtr& c : list) texts.push_back(c->content);
  return texts;
}

inline List rerank(Reranker& reranker, const std::string& query, const List& list,
                   std::int64_t top_k) {
  return async::run(reranker.rerank(query, list, top_k));
}

}  // namespace korvel::interfaces::rag::test
