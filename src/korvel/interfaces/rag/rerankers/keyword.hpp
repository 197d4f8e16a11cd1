// Reranking by the query words a passage covers, each word weighted by how rare it is among the
// candidates of the call.
//
// Tokens are the word tokens of the memory text helpers (maximal runs of Unicode letters,
// digits and '_' of the lower-cased text). A candidate's keyword score is the share of the
// query's distinct tokens' weight found among its tokens, a weight being the smoothed BM25 idf
// over the candidates (a query token no candidate holds weighs the largest idf, 1.0 when no
// candidate has a token). Candidates are ordered by keyword score, then by their own score,
// both highest first, NaN last, ties in input order; the kept ones are the given records,
// unchanged. Nothing is kept between calls.
//
//   KeywordReranker reranker;
//   auto kept = co_await reranker.rerank("Alpha beta", candidates, 3);
//   // contents "alpha beta", "Alpha.", "gamma" keep this order (keyword scores 1.0, 0.324, 0.0)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/interfaces/rag/reranker.hpp"

namespace korvel::interfaces::rag {

class KeywordReranker : public Reranker {
 public:
  // ValueError for ill-formed UTF-8 in the query or a content.
  async::Task<std::vector<CandidatePtr>> rerank(std::string query,
                                                std::vector<CandidatePtr> candidates,
                                                std::int64_t top_k) override;

  // The keyword score of each candidate's content, in input order: the ranking's first key.
  static std::vector<double> keyword_scores(std::string_view query,
                                            const std::vector<CandidatePtr>& candidates);
};

}  // namespace korvel::interfaces::rag
