#include "korvel/runtime/planning/query/rules.hpp"

#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/runtime/knowledge/planning/rules.hpp"

namespace korvel::runtime::planning::query {
namespace {

namespace rules = knowledge::planning;

const Value* entry(const Value& context, std::string_view key) {
  return context.is_object() ? host::find_key(context, key) : nullptr;
}

IntentType intent_of(const Value* entry) {
  if (entry == nullptr || !truthy(*entry)) return IntentType::SEARCH;
  return IntentType(entry->is_string() ? entry->get<std::string>() : host::json_dumps(*entry));
}

QueryPlan rule_query_plan(std::string query, const Value& context) {
  if (!context.is_null() && !context.is_object()) {
    throw TypeError("context must be a map, got " + std::string(host::type_name(context)));
  }
  static const Value no_map = nullptr;
  const Value* acronyms = entry(context, "acronym_map");
  if (acronyms != nullptr && acronyms->is_null()) {
    throw TypeError("acronym_map must be a map, got " + std::string(host::type_name(*acronyms)));
  }
  QueryPlan plan{.intent = intent_of(entry(context, "intent")),
                 .entities = rules::extract_entities(query),
                 .concepts = rules::extract_concepts(query),
                 .metadata = Value{{"planner", "rule"}}};
  plan.rewritten = rules::rewrite_acronyms(query, acronyms ? *acronyms : no_map);
  plan.original = std::move(query);
  return plan;
}

}  // namespace

async::Task<QueryPlan> RuleQueryPlanner::do_plan(std::string query, Value context) {
  co_return rule_query_plan(std::move(query), context);
}

}  // namespace korvel::runtime::planning::query
