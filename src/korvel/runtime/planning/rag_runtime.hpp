// `RAGPlanningRuntime`: the one planning object a RAG orchestration holds. It pairs a query
// planner with a retrieval planner and offers the two planning steps of a query; it adds no
// defaults, tenant, budget, time-out, retry, fallback or logging of its own, and whatever a
// planner raises reaches the caller as raised.
//
//   #include "korvel/runtime/planning/query/rules.hpp"
//   #include "korvel/runtime/planning/retrieval/rules.hpp"
//
//   RAGPlanningRuntime planning(std::make_shared<query::RuleQueryPlanner>(),
//                               std::make_shared<retrieval::RuleRetrievalPlanner>());
//   query::QueryPlan plan = co_await planning.plan("what is RAG?");
//   retrieval::RetrievalExecutionPlan sources = co_await planning.retrieval(plan);
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/planning/query/planner.hpp"
#include "korvel/runtime/planning/retrieval/planner.hpp"

namespace korvel::runtime::planning {

class RAGPlanningRuntime {
 public:
  // Holds both planners (shared, not copied). TypeError when either is null.
  RAGPlanningRuntime(std::shared_ptr<query::QueryPlanner> query,
                     std::shared_ptr<retrieval::RetrievalPlanner> retrieval);

  // The query planner's plan of `query`; `context` reaches it unchanged (null included).
  async::Task<query::QueryPlan> plan(std::string query, Value context = nullptr) const;
  // The retrieval planner's plan of `plan`; `policy` reaches it unchanged (unset included).
  async::Task<retrieval::RetrievalExecutionPlan> retrieval(
      query::QueryPlan plan, std::optional<retrieval::SourceSelectionPolicy> policy = {}) const;

 private:
  std::shared_ptr<query::QueryPlanner> query_planner_;
  std::shared_ptr<retrieval::RetrievalPlanner> retrieval_planner_;
};

}  // namespace korvel::runtime::planning
