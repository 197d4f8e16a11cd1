// The second stage of memory retrieval: rescoring first-stage results against the query text.
//
// A reranker takes the results by value and hands the same results back, each with its new
// score and a fresh breakdown of its own signals, ordered by the new score (highest first),
// ties going to the record created earlier and then to the input order. No result is added or
// dropped, and a result's entry, strategy and metadata are never changed.
//
//   std::shared_ptr<MemoryReranker> reranker = std::make_shared<KeywordReranker>();
//   results = co_await reranker->rerank("tea preferences", std::move(results));
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/memory/retrieval.hpp"

namespace korvel::memory::reranker {

class MemoryReranker {
 public:
  virtual ~MemoryReranker() = default;

  // The results rescored for `query` and reordered as described above.
  virtual async::Task<std::vector<RetrievalResult>> rerank(
      std::string query, std::vector<RetrievalResult> results) = 0;

  // The bare name of the concrete class ("KeywordReranker"), for logs.
  std::string_view type_name() const;
};

}  // namespace korvel::memory::reranker
