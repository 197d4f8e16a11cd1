// First stage for "what happened lately": the found records, newest first, scored by place.
//
// Of n records found, the one at position i (newest = 0) scores 1 - i/n; the step depends on how
// many were found, not on how many are returned.
//
//   RecentStrategy strategy;
//   auto hits = co_await strategy.retrieve(plan, policy, repository);   // <= plan.top_k
#pragma once

#include "korvel/memory/strategy/base.hpp"

namespace korvel::memory::strategy {

class RecentStrategy : public MemoryStrategy {
 public:
  // At most the plan's `top_k` results (its `fetch_k` is not read); equal times keep the
  // repository's order.
  async::Task<std::vector<RetrievalResult>> retrieve(const MemoryPlan& plan,
                                                     const MemoryPolicy& policy,
                                                     RetrievalRepository& repository) override;
};

}  // namespace korvel::memory::strategy
