// The retrieval planner contract: a `QueryPlan` and an optional source-selection policy become a
// `RetrievalExecutionPlan`. How the policy is applied is the planner's business.
//
//   class KnowledgeOnly : public RetrievalPlanner {
//    protected:
//     async::Task<RetrievalExecutionPlan> do_plan(
//         query::QueryPlan plan, std::optional<SourceSelectionPolicy> policy) override {
//       RetrievalExecutionPlan out;
//       out.providers.insert_or_assign(
//           "knowledge", ProviderPlan{.provider_id = "knowledge", .query = plan.rewritten});
//       co_return out;
//     }
//   };
//   KnowledgeOnly planner;
//   RetrievalExecutionPlan plan = co_await planner.plan(
//       query::QueryPlan{.original = "q", .rewritten = "q", .intent = query::IntentType::SEARCH});
#pragma once

#include <optional>

#include "korvel/async/task.hpp"
#include "korvel/runtime/planning/query/models.hpp"
#include "korvel/runtime/planning/retrieval/models.hpp"
#include "korvel/runtime/planning/retrieval/policy.hpp"

namespace korvel::runtime::planning::retrieval {

class RetrievalPlanner {
 public:
  virtual ~RetrievalPlanner() = default;
  // The execution plan of `plan` under `policy` (unset: the planner's defaults).
  async::Task<RetrievalExecutionPlan> plan(query::QueryPlan plan,
                                           std::optional<SourceSelectionPolicy> policy = {}) {
    return do_plan(std::move(plan), std::move(policy));
  }

 protected:
  virtual async::Task<RetrievalExecutionPlan> do_plan(
      query::QueryPlan plan, std::optional<SourceSelectionPolicy> policy) = 0;
};

}  // namespace korvel::runtime::planning::retrieval
