#include "korvel/runtime/planning/rag_runtime.hpp"

#include "korvel/host/errors.hpp"

namespace korvel::runtime::planning {
namespace {

// Each frame holds its planner, so a task outlives a runtime dropped before it was awaited.
async::Task<query::QueryPlan> plan_with(std::shared_ptr<query::QueryPlanner> planner,
                                        std::string query, Value context) {
  co_return co_await planner->plan(std::move(query), std::move(context));
}

async::Task<retrieval::RetrievalExecutionPlan> retrieval_with(
    std::shared_ptr<retrieval::RetrievalPlanner> planner, query::QueryPlan plan,
    std::optional<retrieval::SourceSelectionPolicy> policy) {
  co_return co_await planner->plan(std::move(plan), std::move(policy));
}

}  // namespace

RAGPlanningRuntime::RAGPlanningRuntime(std::shared_ptr<query::QueryPlanner> query,
                                       std::shared_ptr<retrieval::RetrievalPlanner> retrieval)
    : query_planner_(std::move(query)), retrieval_planner_(std::move(retrieval)) {
  if (!query_planner_) throw TypeError("query planner must not be null");
  if (!retrieval_planner_) throw TypeError("retrieval planner must not be null");
}

async::Task<query::QueryPlan> RAGPlanningRuntime::plan(std::string query, Value context) const {
  return plan_with(query_planner_, std::move(query), std::move(context));
}

async::Task<retrieval::RetrievalExecutionPlan> RAGPlanningRuntime::retrieval(
    query::QueryPlan plan, std::optional<retrieval::SourceSelectionPolicy> policy) const {
  return retrieval_with(retrieval_planner_, std::move(plan), std::move(policy));
}

}  // namespace korvel::runtime::planning
