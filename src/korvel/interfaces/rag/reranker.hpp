// The second-stage reranker of the RAG side: given a query and the candidates left after fusion,
// the candidates to keep, best first.
//
// Every reranker answers a new list and leaves the caller's list in its order and length; an
// empty list gives an empty list; the result is cut to the first `top_k` of the reranker's order
// (0 keeps none, a count at or above the list's length keeps all). Each reranker says whether it
// answers the given records with a new score, the given records unchanged, or copies.
//
//   std::shared_ptr<Reranker> reranker = std::make_shared<KeywordReranker>();
//   std::vector<CandidatePtr> best = co_await reranker->rerank("solar power", candidates, 5);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/interfaces/rag/adapter.hpp"

namespace korvel::interfaces::rag {

class Reranker {
 public:
  virtual ~Reranker() = default;

  // At most `top_k` of `candidates`, best first. ValueError for a negative `top_k`, TypeError
  // for a null candidate.
  virtual async::Task<std::vector<CandidatePtr>> rerank(std::string query,
                                                        std::vector<CandidatePtr> candidates,
                                                        std::int64_t top_k) = 0;
};

}  // namespace korvel::interfaces::rag
