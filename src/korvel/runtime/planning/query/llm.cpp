#include "korvel/runtime/planning/query/llm.hpp"

#include <array>

#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/number_text.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/runtime/planning/internal/slice.hpp"

namespace korvel::runtime::planning::query {
namespace {

constexpr const char* LOGGER = "korvel.runtime.planning.query.llm";
// A reply is outside input: its nesting and size are bounded.
constexpr host::JsonLoadOptions REPLY_LIMITS{.max_depth = 64, .max_bytes = std::size_t{1} << 20};

constexpr std::string_view SYSTEM_PROMPT =
    "You are a query analysis engine. Given a user query, return a JSON object with exactly "
    "these fields:\n"
    "- \"intent\": one of \"search\", \"summarize\", \"compare\", \"verify\", \"retrieve\"\n"
    "- \"rewritten\": a rewritten version of the query optimized for retrieval (add synonyms, "
    "expand abbreviations, disambiguate)\n"
    "- \"entities\": list of named entities found in the query\n"
    "- \"concepts\": list of key concepts/topics\n"
    "- \"confidence\": float 0.0-1.0 indicating how confident you are in the intent "
    "classification\n"
    "\n"
    "Return ONLY valid JSON, no markdown, no explanation.";
constexpr std::string_view DECOMPOSE_LINE =
    "- \"sub_queries\": list of 1-N self-contained sub-questions the query should be split into "
    "for separate retrieval; [] if the query is atomic";
constexpr std::string_view CONFIDENCE_MARK = "- \"confidence\":";

constexpr std::array<const IntentType*, 5> INTENTS{&IntentType::SEARCH, &IntentType::SUMMARIZE,
                                                   &IntentType::COMPARE, &IntentType::VERIFY,
                                                   &IntentType::RETRIEVE};

QueryPlan fallback_plan(const std::string& query) {
  return QueryPlan{.original = query,
                   .rewritten = query,
                   .intent = IntentType::SEARCH,
                   .confidence = 0.5,
                   .metadata = Value{{"planner", "llm_fallback"}}};
}

IntentType intent_of(const Value* member) {
  if (member != nullptr && member->is_string()) {
    const auto& text = member->get_ref<const std::string&>();
    for (const IntentType* intent : INTENTS) {
      if (*intent == text) return *intent;
    }
  }
  return IntentType::SEARCH;
}

std::vector<std::string> text_list(const Value* member, std::string_view name) {
  std::vector<std::string> texts;
  if (member == nullptr) return texts;
  if (!member->is_array()) {
    throw TypeError(fmt::format("reply member '{}' must be a list of texts, got {}", name,
                                host::type_name(*member)));
  }
  for (const Value& item : *member) {
    if (!item.is_string()) {
      throw TypeError(fmt::format("reply member '{}' must be a list of texts, holds {}", name,
                                  host::type_name(item)));
    }
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

std::vector<std::string> sub_queries_of(const Value* member, std::int64_t limit) {
  std::vector<std::string> texts;
  if (member == nullptr || !member->is_array()) return texts;
  for (const Value& item : *member) {
    std::string text = host::unicode::strip(item.is_string() ? item.get_ref<const std::string&>()
                                                             : host::str_form(item));
    if (!text.empty()) texts.push_back(std::move(text));
  }
  internal::keep_first(texts, limit);
  return texts;
}

}  // namespace

LLMQueryPlanner::LLMQueryPlanner(std::shared_ptr<providers::LLMProvider> provider,
                                 LLMQueryPlannerOptions options)
    : provider_(std::move(provider)), options_(options) {
  if (!provider_) throw TypeError("provider must not be null");
}

std::string LLMQueryPlanner::instruction() const {
  std::string text(SYSTEM_PROMPT);
  if (options_.decompose) {
    const std::size_t at = text.find(CONFIDENCE_MARK);
    text.insert(at, std::string(DECOMPOSE_LINE) + "\n");
  }
  return text;
}

QueryPlan LLMQueryPlanner::plan_from_reply(const std::string& query,
                                           const std::string& reply) const {
  const Value document = host::json_loads(reply, REPLY_LIMITS);
  if (!document.is_object()) {
    throw TypeError("the reply must be a JSON object, got " +
                    std::string(host::type_name(document)));
  }
  QueryPlan plan{.original = query,
                 .rewritten = query,
                 .intent = intent_of(host::find_key(document, "intent")),
                 .entities = text_list(host::find_key(document, "entities"), "entities"),
                 .concepts = text_list(host::find_key(document, "concepts"), "concepts"),
                 .confidence = 0.8,
                 .metadata = Value{{"planner", "llm"}}};
  if (options_.decompose) {
    plan.sub_queries =
        sub_queries_of(host::find_key(document, "sub_queries"), options_.max_subqueries);
  }
  if (const Value* rewritten = host::find_key(document, "rewritten")) {
    if (!rewritten->is_string()) {
      throw TypeError("reply member 'rewritten' must be a text, got " +
                      std::string(host::type_name(*rewritten)));
    }
    plan.rewritten = rewritten->get<std::string>();
  }
  if (const Value* confidence = host::find_key(document, "confidence")) {
    plan.confidence = host::py_float(*confidence);
  }
  return plan;
}

async::Task<QueryPlan> LLMQueryPlanner::model_plan(std::string query, Value context) {
  std::string prompt = instruction() + "\n\nQuery: " + query;
  if (truthy(context)) prompt += "\nContext: " + host::json_dumps(context);
  const std::string reply = co_await provider_->complete(std::move(prompt));
  co_return plan_from_reply(query, reply);
}

async::Task<QueryPlan> LLMQueryPlanner::do_plan(std::string query, Value context) {
  std::optional<QueryPlan> planned;
  try {
    planned = co_await model_plan(query, std::move(context));
  } catch (const std::exception& error) {
    // The message only: the context may hold the caller's data.
    logging::get_named_logger(LOGGER)->warning(
        std::string("LLM planner failed, falling back to defaults: ") + error.what(),
        Value{{"error_type", host::class_name_of(error)}});
  }
  if (!planned) co_return fallback_plan(query);
  co_return std::move(*planned);
}

}  // namespace korvel::runtime::planning::query
