#include "korvel/memory/planner.hpp"
#include "korvel/host/not_null.hpp"

#include <algorithm>
#include <array>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/logging/base.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/memory/internal/rounding.hpp"
#include "korvel/providers/base.hpp"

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

constexpr std::string_view PLANNER_INSTRUCTION =
    "You are a memory retrieval planner. Analyze the user question and produce a JSON memory "
    "plan.\n"
    "\n"
    "Return ONLY a JSON object with these fields:\n"
    "- strategy: \"keyword\" | \"semantic\" | \"hybrid\" | \"recent\" | \"summary\"\n"
    "- entities: list of named entities (names, IDs, companies)\n"
    "- concepts: list of concepts/topics (pricing, contract, api, etc.)\n"
    "- intent: \"search\" | \"retrieve\" | \"summarize\" | \"compare\" | \"track\"\n"
    "- temporal: {\"within_days\": N} or null\n"
    "- types: list from [\"interaction\", \"summary\", \"fact\", \"preference\"]\n"
    "- top_k: number of results (default 10)\n"
    "- budget: max tokens (default 2000)\n"
    "- filters: dict with customer_id, tenant, etc.\n"
    "- query: the search string to retrieve on (default: the question verbatim)\n"
    "\n"
    "Context: ";

Value text_list(const std::vector<std::string>& items) {
  Value list = Value::array();
  for (const std::string& item : items) list.push_back(item);
  return list;
}

// A reply value that may only be text; arrays and maps are refused, anything else is unknown.
std::optional<std::string> reply_text(const Value& value, const char* key) {
  if (value.is_array() || value.is_object()) {
    throw TypeError(std::string("reply '") + key + "' must not be a list or a map");
  }
  return value.is_string() ? std::optional(value.get<std::string>()) : std::nullopt;
}

std::vector<std::string> reply_texts(const Value& data, const char* key) {
  std::vector<std::string> items;
  const auto it = data.find(key);
  if (it == data.end()) return items;
  if (!it->is_array()) throw TypeError(std::string("reply '") + key + "' must be a list");
  for (const Value& item : *it) {
    if (!item.is_string()) throw TypeError(std::string("reply '") + key + "' must hold texts");
    items.push_back(item.get<std::string>());
  }
  return items;
}

std::vector<MemoryType> reply_types(const Value& data) {
  static constexpr std::array<std::string_view, 8> allowed{
      "interaction", "summary", "fact", "preference", "episode", "reflection", "working", "system"};
  std::vector<MemoryType> types;
  auto consider = [&](const std::optional<std::string>& text) {
    if (text && std::find(allowed.begin(), allowed.end(), *text) != allowed.end()) {
      types.push_back(parse<MemoryType>(*text));
    }
  };
  const auto it = data.find("types");
  if (it != data.end()) {
    if (it->is_array()) {
      for (const Value& item : *it) consider(reply_text(item, "types"));
    } else if (it->is_object()) {
      for (const auto& [key, _] : it->items()) consider(key);
    } else if (!it->is_string()) {
      throw TypeError("reply 'types' must be a list");
    }
  }
  if (types.empty()) return MemoryPlan{}.types;
  return types;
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

LLMPlanner::LLMPlanner(std::shared_ptr<providers::LLMProvider> provider, bool debug)
    : provider_(host::not_null(std::move(provider), "provider")), fallback_(debug), debug_(debug) {}

async::Task<MemoryPlan> LLMPlanner::plan(std::string question, Value context) {
  const double start = host::monotonic_ms();
  if (!context.is_null() && !context.is_object()) throw TypeError("context must be a map or null");
  if (context.is_null()) context = Value::object();
  const std::string system = std::string(PLANNER_INSTRUCTION) + host::json_dumps(context);
  const std::string prompt = question.empty() ? system : system + "\n\n" + question;

  std::optional<MemoryPlan> plan;
  std::string failure;
  const auto fall_back = [&](const std::string& error_type, const std::string& message) {
    plan.reset();
    if (debug_) {
      planner_logger().warning(
          "planner_llm_failed_fallback",
          {{"error", message},
           {"latency_ms", internal::round_digits(host::monotonic_ms() - start, 2)}});
    }
    failure = error_type + ": " + message;
  };
  async::CancelMark mark;
  try {
    const std::string reply =
        co_await provider_->complete(prompt, Value{{"temperature", 0.0}, {"max_tokens", 500}});
    plan = parse_response(reply, context, question);
    if (debug_) {
      planner_logger().debug(
          "planner_llm_completed",
          {{"question", unicode::slice(question, 0, 100)},
           {"strategy", to_string(plan->strategy)},
           {"entities", text_list(plan->entities)},
           {"concepts", text_list(plan->concepts)},
           {"latency_ms", internal::round_digits(host::monotonic_ms() - start, 2)}});
    }
  } catch (const std::exception& error) {
    fall_back(host::class_name_of(error), error.what());
  } catch (const async::CancelledError& cancelled) {
    if (mark.caller_cancelled()) throw;  // the caller's cancel: pass it on
    fall_back(std::string(cancelled.class_name()), cancelled.message());
  }
  if (plan) co_return *plan;
  co_return degrade(question, context, failure);
}

MemoryPlan LLMPlanner::parse_response(const std::string& reply, const Value& context,
                                      const std::string& question) {
  const std::size_t open = reply.find('{');
  const std::size_t close = reply.rfind('}');
  if (open == std::string::npos || close == std::string::npos || close < open) {
    return degrade(question, context, "the response contained no JSON object");
  }
  Value data;
  try {
    data = host::json_loads(std::string_view(reply).substr(open, close - open + 1));
  } catch (const std::exception& error) {
    return degrade(question, context,
                   std::string("the response JSON would not parse (") + error.what() + ")");
  }
  if (!data.is_object()) return degrade(question, context, "the response contained no JSON object");

  MemoryPlan plan;
  const Value none;
  auto field = [&](const char* key) -> const Value& {
    const auto it = data.find(key);
    return it == data.end() ? none : *it;
  };
  const std::optional<std::string> strategy = reply_text(field("strategy"), "strategy");
  plan.strategy = StrategyType::KEYWORD;
  if (strategy && *strategy != "rrf") {
    plan.strategy = try_parse<StrategyType>(*strategy).value_or(StrategyType::KEYWORD);
  }
  const std::optional<std::string> intent = reply_text(field("intent"), "intent");
  plan.intent =
      intent ? try_parse<IntentType>(*intent).value_or(IntentType::SEARCH) : IntentType::SEARCH;
  if (const Value& temporal = field("temporal"); temporal.is_object() && !temporal.empty()) {
    plan.temporal.within_days = optional_integer(temporal, "within_days", std::nullopt);
    plan.temporal.after = optional_text(temporal, "after");
    plan.temporal.before = optional_text(temporal, "before");
  }
  plan.types = reply_types(data);

  // The caller's filters are the scope of the search: the reply may add keys, never replace one.
  plan.filters = context;
  if (const auto it = data.find("filters"); it != data.end()) {
    if (!it->is_object()) throw TypeError("reply 'filters' must be a map");
    for (const auto& [key, value] : it->items()) {
      if (key != "tenant" && !context.contains(key)) plan.filters[key] = value;
    }
  }
  const std::optional<std::string> query =
      field("query").is_string() ? std::optional(field("query").get<std::string>()) : std::nullopt;
  const std::string stripped = query ? unicode::strip(*query) : std::string();
  plan.query = stripped.empty() ? question : stripped;
  const auto ceiling = context.find("top_k");
  plan.top_k = bounded_top_k(field("top_k"), ceiling == context.end() ? none : *ceiling);
  plan.entities = reply_texts(data, "entities");
  plan.concepts = reply_texts(data, "concepts");
  const std::optional<std::int64_t> default_fetch =
      plan.top_k ? std::optional<std::int64_t>(std::max<std::int64_t>(4 * *plan.top_k, 20))
                 : std::nullopt;
  plan.fetch_k = optional_integer(context, "fetch_k", default_fetch);
  plan.budget = integer(data, "budget", 2000);
  const Value& source = data.contains("min_score") ? data : context;
  if (const auto it = source.find("min_score"); it != source.end() && !it->is_null()) {
    if (!it->is_number()) throw TypeError("'min_score' must be a number");
    plan.min_score = it->get<double>();
  }
  return plan;
}

MemoryPlan LLMPlanner::degrade(const std::string& question, const Value& context,
                               const std::string& reason) {
  if (!degradation_reported_) {
    degradation_reported_ = true;
    logging::get_named_logger("korvel.memory.planner")
        ->warning(host::percent_format(
            "the LLM memory planner fell back to the rule planner: %s. Retrieval still works, but "
            "the model you configured via config.memory.options['planner'] is not shaping these "
            "queries \u2014 and it is being billed for. Reported once per planner instance.",
            {Value(reason)}));
  }
  return fallback_.plan_now(question, context);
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
