// `RuleRetrievalPlanner`: execution plans over the providers "knowledge", "memory" and "web"
// from fixed tables, without a model or I/O.
//
// The policy narrows the three ids in that order: an allowed list (when non-empty) keeps only
// the ids it names, a blocked list drops the ids it names, and `max_providers` keeps that many
// of the rest as a slice `[:n]` keeps them (a negative count drops from the end). Each chosen
// id gets the query plan's rewritten text, its own candidate count (5, 3, 5, or the policy's
// replacement) and time-out (10, 8 and 12 seconds). The plan fuses with "rrf" when two or more
// ids are chosen ("none" otherwise), reranks with "rrf", asks for `max_providers` x 5 results,
// allows the sum of the chosen time-outs plus 5 seconds, has a budget of 4000 tokens and records
// the query's intent under "intent". No tenant is set: callers stamp one with `with_tenant`.
//
//   RuleRetrievalPlanner planner;
//   query::QueryPlan query_plan{.original = "solar?", .rewritten = "solar?",
//                               .intent = query::IntentType::SEARCH};
//   SourceSelectionPolicy policy{.blocked_providers = std::vector<std::string>{"web"}};
//   RetrievalExecutionPlan plan = co_await planner.plan(query_plan, policy);
//   plan.providers.keys();   // {"knowledge", "memory"}
//   plan.timeout_ms;         // 23000.0
#pragma once

#include "korvel/runtime/planning/retrieval/planner.hpp"

namespace korvel::runtime::planning::retrieval {

// Stateless; completes without suspending. ValueError when `max_providers` x 5 does not fit a
// 64-bit integer.
class RuleRetrievalPlanner : public RetrievalPlanner {
 protected:
  async::Task<RetrievalExecutionPlan> do_plan(query::QueryPlan plan,
                                              std::optional<SourceSelectionPolicy> policy) override;
};

}  // namespace korvel::runtime::planning::retrieval
