// `RuleQueryPlanner`: query plans by fixed text rules, without a model.
//
// The intent is the context's "intent" entry when it is set (any text, kept as it is; a value
// that is not text enters as its JSON text), else "search". Entities, concepts and the acronym
// rewrite are the library's shared planning rules (runtime/knowledge/planning/rules.hpp): names,
// acronyms and dates; the lower-cased words; each key of the context's "acronym_map" spelled out
// as "<key> (<expansion>)" where it stands as a whole word, whatever its case. Plans carry no
// sub-queries, confidence 1.0 and the metadata {"planner": "rule"}.
//
//   RuleQueryPlanner planner;
//   QueryPlan plan = co_await planner.plan(
//       "what is llm?", Value{{"acronym_map", {{"LLM", "large language model"}}}});
//   plan.rewritten;   // "what is LLM (large language model)?"
//   plan.intent;      // "search"
#pragma once

#include <string>

#include "korvel/runtime/planning/query/planner.hpp"

namespace korvel::runtime::planning::query {

// Stateless; completes without suspending. TypeError for a context that is neither null nor a
// map, and for an "acronym_map" entry that is not a map (null included); ValueError for a query
// that is not UTF-8.
class RuleQueryPlanner : public QueryPlanner {
 protected:
  async::Task<QueryPlan> do_plan(std::string query, Value context) override;
};

}  // namespace korvel::runtime::planning::query
