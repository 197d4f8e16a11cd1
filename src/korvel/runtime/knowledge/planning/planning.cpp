#include "korvel/runtime/knowledge/planning/planning.hpp"

#include "korvel/runtime/knowledge/planning/internal/entries.hpp"
#include "korvel/runtime/knowledge/planning/rules.hpp"

namespace korvel::runtime::knowledge::planning {

using internal::entry;

KnowledgePlan rule_plan(const std::string& query, const Value& context) {
  static const Value no_map = nullptr;
  const Value* acronyms = entry(context, "acronym_map");
  KnowledgePlan plan{.original_query = query,
                     .rewritten_query = rewrite_acronyms(query, acronyms ? *acronyms : no_map)};
  const Value* intent = entry(context, "intent");
  plan.intent = intent && truthy(*intent) ? internal::as_text_entry(*intent, "intent")
                                          : std::string(QueryIntent::SEARCH);
  if (const Value* strategy = entry(context, "strategy")) {
    plan.strategy = internal::as_optional_text_entry(*strategy, "strategy");
  }
  plan.entities = extract_entities(query);
  plan.concepts = extract_concepts(query);
  if (const Value* sources = entry(context, "sources")) {
    plan.sources = internal::as_text_list_entry(*sources, "sources");
  }
  if (const Value* filters = entry(context, "filters")) plan.filters = *filters;
  if (const Value* top_k = entry(context, "top_k")) {
    plan.top_k = internal::as_int_entry(*top_k, "top_k");
  }
  if (const Value* rerank = entry(context, "needs_reranking"))
    plan.needs_reranking = truthy(*rerank);
  if (const Value* confidence = entry(context, "confidence")) {
    plan.confidence = internal::as_float_entry(*confidence, "confidence");
  }
  return plan;
}

async::Task<KnowledgePlan> RuleKnowledgePlanner::do_plan(std::string query, Value context) {
  co_return rule_plan(query, context);
}

}  // namespace korvel::runtime::knowledge::planning
