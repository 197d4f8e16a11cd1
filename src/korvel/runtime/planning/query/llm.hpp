// `LLMQueryPlanner`: query plans from one language-model call.
//
// Each `plan` sends one prompt (the query-analysis instruction, an empty line, "Query: <query>"
// and, for a non-empty context, "Context: <context as JSON>") and reads the reply as one JSON
// object with "intent", "rewritten", "entities", "concepts", "confidence" and, when decomposition
// is on, "sub_queries". Whatever goes wrong on that road (the call, a context without a JSON
// form, a reply that is no JSON object or has a member of the wrong kind, a confidence that is no
// number) is logged as a warning on "korvel.runtime.planning.query.llm" and answered with the
// fallback plan: the query as its own rewrite, intent "search", confidence 0.5 and the metadata
// {"planner": "llm_fallback"}. Plans from a reply carry {"planner": "llm"}. Cancellation is never
// answered with a plan.
//
//   LLMQueryPlanner planner(provider, {.decompose = true, .max_subqueries = 3});
//   QueryPlan plan = co_await planner.plan("compare solar and wind costs");
//   plan.sub_queries;   // up to three sub-questions the model proposed
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "korvel/providers/base.hpp"
#include "korvel/runtime/planning/query/planner.hpp"

namespace korvel::runtime::planning::query {

struct LLMQueryPlannerOptions {
  bool decompose = false;  // ask the model for sub-queries and keep them
  // The most sub-queries a plan keeps, cut as a slice `[:n]` cuts (negative: all but the last n).
  std::int64_t max_subqueries = 4;
};

class LLMQueryPlanner : public QueryPlanner {
 public:
  // TypeError when `provider` is null.
  explicit LLMQueryPlanner(std::shared_ptr<providers::LLMProvider> provider,
                           LLMQueryPlannerOptions options = {});

  // The instruction part of the prompt for these options.
  std::string instruction() const;

 protected:
  async::Task<QueryPlan> do_plan(std::string query, Value context) override;

 private:
  async::Task<QueryPlan> model_plan(std::string query, Value context);
  QueryPlan plan_from_reply(const std::string& query, const std::string& reply) const;

  std::shared_ptr<providers::LLMProvider> provider_;
  LLMQueryPlannerOptions options_;
};

}  // namespace korvel::runtime::planning::query
