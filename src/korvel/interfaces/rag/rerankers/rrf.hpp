// Reranking by reciprocal rank: the order the earlier steps produced becomes the ranking, each
// kept candidate scored 1 / (k + position), positions counted from 1.
//
// Neither the query nor the candidates' own scores are read. The kept candidates are the given
// records, in the given order, with `score` overwritten; a candidate cut by `top_k` keeps its old
// score.
//
//   RRFReranker reranker;   // k = 60
//   auto kept = co_await reranker.rerank("any", candidates, 10);
//   kept[0]->score;         // 1/61; the second 1/62, the tenth 1/70
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/interfaces/rag/reranker.hpp"

namespace korvel::interfaces::rag {

class RRFReranker : public Reranker {
 public:
  // ValueError for a negative `k`: 1 / (k + position) would divide by zero or turn negative.
  explicit RRFReranker(std::int64_t k = 60);

  std::int64_t k() const noexcept { return k_; }

  async::Task<std::vector<CandidatePtr>> rerank(std::string query,
                                                std::vector<CandidatePtr> candidates,
                                                std::int64_t top_k) override;

 private:
  std::int64_t k_;
};

}  // namespace korvel::interfaces::rag
