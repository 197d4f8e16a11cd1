// First stage that answers with the caller's summary records, newest first, each scoring 1.0,
// and hands the call to a keyword strategy when there is no summary to give.
//
// Only records of type SUMMARY count as summaries, and only when the caller's policy admits that
// type; otherwise (or when none is found) the keyword strategy answers for the plan under the
// caller's own policy, its results labelled with the plan's strategy.
//
//   SummaryStrategy strategy;
//   auto hits = co_await strategy.retrieve(plan, policy, repository);   // <= plan.top_k summaries
#pragma once

#include "korvel/memory/strategy/base.hpp"
#include "korvel/memory/strategy/keyword.hpp"

namespace korvel::memory::strategy {

class SummaryStrategy : public MemoryStrategy {
 public:
  async::Task<std::vector<RetrievalResult>> retrieve(const MemoryPlan& plan,
                                                     const MemoryPolicy& policy,
                                                     RetrievalRepository& repository) override;

 private:
  KeywordStrategy fallback_{};
};

}  // namespace korvel::memory::strategy
