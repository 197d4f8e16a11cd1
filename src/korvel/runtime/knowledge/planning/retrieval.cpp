#include "korvel/runtime/knowledge/planning/retrieval.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/runtime/knowledge/planning/internal/entries.hpp"

namespace korvel::runtime::knowledge::planning {
namespace {

using internal::entry;

struct IntentPreference {
  std::string_view intent;
  std::vector<std::string_view> strategies;
};

const std::vector<std::string_view>& preferred_strategies(std::string_view intent) {
  static const std::array<IntentPreference, 5> table{{
      {"search", {"semantic", "keyword"}},
      {"retrieve", {"semantic", "keyword"}},
      {"summarize", {"semantic"}},
      {"compare", {"keyword", "semantic"}},
      {"verify", {"keyword"}},
  }};
  static const std::vector<std::string_view> otherwise{"hybrid"};
  for (const auto& row : table) {
    if (row.intent == intent) return row.strategies;
  }
  return otherwise;
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string entry_name(const Value& item) {
  if (item.is_string()) return item.get<std::string>();
  if (!item.is_object()) {
    throw TypeError("a 'strategies' entry must be a text or a map, got " +
                    std::string(host::type_name(item)));
  }
  return internal::as_text_entry(at_key(item, "strategy"), "strategy");
}

}  // namespace

double strategy_timeout_ms(std::string_view strategy) {
  if (strategy == "semantic") return 8000.0;
  if (strategy == "keyword") return 5000.0;
  if (strategy == "hybrid") return 12000.0;
  if (strategy == "multi_hop") return 15000.0;
  return 10000.0;  // self_rag, corrective and any other name
}

std::vector<StrategyStep> RuleBasedRetrievalPlanner::select_strategies(
    const KnowledgePlan& knowledge_plan, const std::vector<std::string>& available,
    const Value& policy) const {
  std::vector<StrategyStep> steps;
  if (const Value* explicit_list = entry(policy, "strategies")) {
    if (!explicit_list->is_array()) {
      throw TypeError("'strategies' must be a list, got " +
                      std::string(host::type_name(*explicit_list)));
    }
    std::int64_t position = 0;
    for (const Value& item : *explicit_list) {
      std::string name = entry_name(item);
      if (contains(available, name)) {
        const double timeout = strategy_timeout_ms(name);
        steps.push_back({.strategy = std::move(name), .priority = position, .timeout_ms = timeout});
      }
      ++position;
    }
    return steps;
  }
  std::int64_t position = 0;
  for (std::string_view name : preferred_strategies(knowledge_plan.intent)) {
    if (contains(available, name)) {
      steps.push_back({.strategy = std::string(name),
                       .priority = position,
                       .timeout_ms = strategy_timeout_ms(name),
                       .fallback = position > 0});
    }
    ++position;
  }
  if (steps.empty() && contains(available, "hybrid")) {
    steps.push_back({.strategy = "hybrid", .timeout_ms = 12000.0});
  }
  if (steps.empty() && !available.empty()) {
    steps.push_back({.strategy = available.front(), .timeout_ms = 10000.0});
  }
  return steps;
}

FusionStep RuleBasedRetrievalPlanner::select_fusion(const std::vector<StrategyStep>& strategies,
                                                    const Value& policy) const {
  if (const Value* settings = entry(policy, "fusion")) {
    FusionStep fusion;
    if (const Value* strategy = entry(*settings, "strategy")) {
      fusion.strategy = internal::as_text_entry(*strategy, "fusion.strategy");
    }
    if (const Value* weights = entry(*settings, "weights")) {
      if (!weights->is_object() && !weights->is_null()) {
        throw ValueError("'fusion.weights' must be a map, got " +
                         std::string(host::type_name(*weights)));
      }
      if (weights->is_object()) {
        for (const auto& [name, weight] : weights->items()) {
          fusion.weights.insert_or_assign(name, internal::as_float_entry(weight, "fusion.weights"));
        }
      }
    }
    if (const Value* normalize = entry(*settings, "normalize_scores")) {
      fusion.normalize_scores = truthy(*normalize);
    }
    return fusion;
  }
  if (strategies.size() <= 1) return {.strategy = "none", .normalize_scores = false};
  return {.strategy = "rrf", .normalize_scores = true};
}

RetrievalExecutionPlan RuleBasedRetrievalPlanner::build(const KnowledgePlan& knowledge_plan,
                                                        const std::vector<std::string>& available,
                                                        const Value& policy) const {
  static const Value no_policy = Value::object();
  const Value& working = policy.is_object() ? policy : no_policy;
  RetrievalExecutionPlan plan{.strategies = select_strategies(knowledge_plan, available, working)};
  plan.fusion = select_fusion(plan.strategies, working);
  if (const Value* total = entry(working, "total_timeout_ms")) {
    plan.total_timeout_ms = internal::as_float_entry(*total, "total_timeout_ms");
  } else {
    double sum = 5000.0;
    for (const auto& step : plan.strategies) sum += step.timeout_ms;
    plan.total_timeout_ms = sum;
  }
  const Value* rerank = entry(working, "enable_reranking");
  plan.enable_reranking = rerank ? truthy(*rerank) : knowledge_plan.needs_reranking;
  const Value* max_chunks = entry(working, "max_chunks");
  plan.max_chunks =
      max_chunks ? internal::as_int_entry(*max_chunks, "max_chunks") : knowledge_plan.top_k;
  if (const Value* budget = entry(working, "budget")) {
    plan.budget = internal::as_int_entry(*budget, "budget");
  }
  plan.metadata = {{"intent", knowledge_plan.intent},
                   {"original_query", knowledge_plan.original_query}};
  return plan;
}

async::Task<RetrievalExecutionPlan> RuleBasedRetrievalPlanner::do_plan(
    KnowledgePlan knowledge_plan, std::vector<std::string> available, Value policy) {
  co_return build(knowledge_plan, available, policy);
}

}  // namespace korvel::runtime::knowledge::planning
