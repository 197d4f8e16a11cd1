// Query planning for knowledge search: a query and an optional context map become a
// `KnowledgePlan` (the query and its acronym-expanded rewrite, an intent, entities, concepts and
// the retrieval settings the context asks for).
//
// `RuleKnowledgePlanner` uses fixed text rules (planning/rules.hpp) and no model. Context keys
// it reads: "intent" (any empty value means "search"), "strategy" (a present null stays null),
// "sources", "filters", "top_k", "needs_reranking", "confidence" and "acronym_map". Typed
// settings convert as the host converts them ("top_k" 2.7 is 2, "5" is 5); a value that does
// not convert is a ValueError naming its key. The caller's context is never changed.
//
//   RuleKnowledgePlanner planner;
//   Value context{{"intent", "verify"}, {"acronym_map", {{"API", "interface"}}}};
//   KnowledgePlan plan = co_await planner.plan("What is the API rate limit?", context);
//   plan.intent;            // "verify"
//   plan.rewritten_query;   // "What is the API (interface) rate limit?"
//   plan.strategy;          // "hybrid"
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"

namespace korvel::runtime::knowledge::planning {

// The usual intents; a plan's intent is plain text and may hold any other text a context gives.
struct QueryIntent {
  static constexpr std::string_view SEARCH = "search";
  static constexpr std::string_view RETRIEVE = "retrieve";
  static constexpr std::string_view SUMMARIZE = "summarize";
  static constexpr std::string_view COMPARE = "compare";
  static constexpr std::string_view VERIFY = "verify";
};

struct KnowledgePlan {
  std::string original_query{};   // as passed, untrimmed
  std::string rewritten_query{};  // acronyms expanded, trimmed
  std::string intent{};
  std::vector<std::string> entities{};
  std::vector<std::string> concepts{};
  std::optional<std::string> strategy = "hybrid";
  std::optional<std::vector<std::string>> sources{};  // source ids; absent: no limit
  Value filters = Value::object();
  std::int64_t top_k = 10;
  bool needs_reranking = true;
  double confidence = 1.0;
};
BOOST_DESCRIBE_STRUCT(KnowledgePlan, (),
                      (original_query, rewritten_query, intent, entities, concepts, strategy,
                       sources, filters, top_k, needs_reranking, confidence))
KORVEL_RECORD_EQUALITY(KnowledgePlan)

class QueryPlanner {
 public:
  virtual ~QueryPlanner() = default;
  // The plan of `query` under `context` (a map, or null for none).
  async::Task<KnowledgePlan> plan(std::string query, Value context = nullptr) {
    return do_plan(std::move(query), std::move(context));
  }

 protected:
  virtual async::Task<KnowledgePlan> do_plan(std::string query, Value context) = 0;
};

// Stateless; completes without suspending. TypeError when "acronym_map" is not a map;
// ValueError naming the key for a typed setting that does not convert.
class RuleKnowledgePlanner : public QueryPlanner {
 protected:
  async::Task<KnowledgePlan> do_plan(std::string query, Value context) override;
};

// The plan `RuleKnowledgePlanner` makes, without a coroutine frame.
KnowledgePlan rule_plan(const std::string& query, const Value& context);

}  // namespace korvel::runtime::knowledge::planning
