#include "korvel/memory/planner.hpp"

#include <algorithm>

#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/logging/base.hpp"
#include "korvel/memory/internal/rounding.hpp"

namespace korvel::memory {

namespace {

const logging::Logger& planner_logger() {
  static const logging::Logger logger("memory.planner");
  return logger;
}

std::optional<std::int64_t> positive_integer(const Value& value) {
  if (value.is_number_integer() && value.get<std::int64_t>() > 0) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::int64_t> optional_integer(const Value& ctx, const char* key,
                                             std::optional<std::int64_t> fallback) {
  const auto it = ctx.find(key);
  if (it == ctx.end()) return fallback;
  if (it->is_null()) return std::nullopt;
  if (!it->is_number_integer())
    throw TypeError(std::string("context '") + key + "' must be an integer");
  return it->get<std::int64_t>();
}

std::int64_t integer(const Value& ctx, const char* key, std::int64_t fallback) {
  const std::optional<std::int64_t> value = optional_integer(ctx, key, fallback);
  if (!value) throw TypeError(std::string("context '") + key + "' must be an integer");
  return *value;
}

std::optional<std::string> optional_text(const Value& ctx, const char* key) {
  const auto it = ctx.find(key);
  if (it == ctx.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw TypeError(std::string("context '") + key + "' must be a text");
  return it->get<std::string>();
}

template <class E>
E member_of(const Value& value, const char* key) {
  if (!value.is_string()) throw TypeError(std::string("context '") + key + "' must hold texts");
  return parse<E>(value.get<std::string>());
}

StrategyType coerce_strategy(const Value& ctx) {
  const auto it = ctx.find("strategy");
  if (it == ctx.end() || !it->is_string()) return StrategyType::KEYWORD;
  return try_parse<StrategyType>(it->get<std::string>()).value_or(StrategyType::KEYWORD);
}

// Entities come only from the customer keys: name first, then id, equal values once. A null
// value names nobody.
std::vector<std::string> extract_entities(const Value& ctx) {
  std::vector<std::string> entities;
  for (const char* key : {"customer_name", "customer_id"}) {
    const std::optional<std::string> value = optional_text(ctx, key);
    if (value && std::find(entities.begin(), entities.end(), *value) == entities.end()) {
      entities.push_back(*value);
    }
  }
  return entities;
}

MemoryPlan plan_from_context(const std::string& question, const Value& ctx) {
  MemoryPlan plan;
  plan.strategy = coerce_strategy(ctx);
  plan.query = question;
  plan.entities = extract_entities(ctx);
  if (const auto it = ctx.find("intent"); it != ctx.end() && truthy(*it)) {
    plan.intent = member_of<IntentType>(*it, "intent");
  }
  plan.temporal.after = optional_text(ctx, "after");
  plan.temporal.before = optional_text(ctx, "before");
  plan.temporal.within_days = optional_integer(ctx, "within_days", std::nullopt);
  for (const char* key : {"customer_id", "tenant"}) {
    if (const auto it = ctx.find(key); it != ctx.end()) plan.filters[key] = *it;
  }
  if (const auto it = ctx.find("types"); it != ctx.end() && truthy(*it)) {
    if (!it->is_array()) throw TypeError("context 'types' must be a list");
    plan.types.clear();
    for (const Value& type : *it) plan.types.push_back(member_of<MemoryType>(type, "types"));
  }
  plan.top_k = optional_integer(ctx, "top_k", DEFAULT_TOP_K);
  plan.budget = integer(ctx, "budget", 2000);
  if (const auto it = ctx.find("min_score"); it != ctx.end() && !it->is_null()) {
    if (!it->is_number()) throw TypeError("context 'min_score' must be a number");
    plan.min_score = it->get<double>();
  }
  const std::optional<std::int64_t> default_fetch =
      plan.top_k ? std::optional<std::int64_t>(std::max<std::int64_t>(4 * *plan.top_k, 20))
                 : std::nullopt;
  plan.fetch_k = optional_integer(ctx, "fetch_k", default_fetch);
  plan.graph_depth = integer(ctx, "graph_depth", 1);
  return plan;
}

}  // namespace

MemoryPlan MemoryRulePlanner::plan_now(const std::string& question, const Value& context) const {
  const double start = host::monotonic_ms();
  if (!context.is_null() && !context.is_object()) throw TypeError("context must be a map or null");
  const Value empty = Value::object();
  const Value& ctx = context.is_object() ? context : empty;

  MemoryPlan plan = plan_from_context(question, ctx);
  const double elapsed = host::monotonic_ms() - start;
  if (debug_) {
    Value entities = Value::array();
    for (const std::string& e : plan.entities) entities.push_back(e);
    planner_logger().debug("planner_rule_completed",
                           {{"question", unicode::slice(question, 0, 100)},
                            {"strategy", to_string(plan.strategy)},
                            {"entities", entities},
                            {"intent", to_string(plan.intent)},
                            {"filters", plan.filters},
                            {"latency_ms", internal::round_digits(elapsed, 2)}});
  }
  return plan;
}

async::Task<MemoryPlan> MemoryRulePlanner::plan(std::string question, Value context) {
  co_return plan_now(question, context);
}

std::optional<std::int64_t> bounded_top_k(const Value& model_value, const Value& caller_ceiling) {
  if (caller_ceiling.is_number() && !caller_ceiling.is_boolean() &&
      caller_ceiling.get<double>() == 0.0) {
    return 0;
  }
  if (caller_ceiling.is_null()) return positive_integer(model_value);
  const std::optional<std::int64_t> ceiling = positive_integer(caller_ceiling);
  const std::optional<std::int64_t> requested = positive_integer(model_value);
  if (ceiling && requested) return std::min(*ceiling, *requested);
  if (requested) return requested;
  if (ceiling) return ceiling;
  return DEFAULT_TOP_K;
}

}  // namespace korvel::memory
