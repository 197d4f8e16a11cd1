// Reranking by query-term coverage: needs no model, no embedder and no outside service.
//
// Each result scores the share of the query's distinct tokens found in its content, each token
// weighted by its inverse document frequency over the results themselves (a token no result
// holds weighs as much as the rarest one that occurs). The previous breakdown's `embedding`
// survives; every other signal is replaced. A query without tokens, or no results, leaves the
// results untouched.
//
//   KeywordReranker reranker;
//   results = co_await reranker.rerank("alpha beta", std::move(results));
#pragma once

#include "korvel/memory/reranker/base.hpp"

namespace korvel::memory::reranker {

class KeywordReranker : public MemoryReranker {
 public:
  async::Task<std::vector<RetrievalResult>> rerank(std::string query,
                                                   std::vector<RetrievalResult> results) override;
};

}  // namespace korvel::memory::reranker
