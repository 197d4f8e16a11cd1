// The retrieval plan: how one memory retrieval is to run.
//
// Planners build a `MemoryPlan` from a question; strategies, repositories, scorers and the search
// pipeline read it beside a `MemoryPolicy`. Both enumerations take exactly their lower-case texts
// ("keyword" ... "rrf"; "search" ... "track"); `parse` refuses anything else, capitals included.
// This `IntentType` belongs to memory plans only. Nothing here validates a value.
//
//   MemoryPlan plan{.strategy = StrategyType::HYBRID, .query = "tea", .fetch_k = 40};
//   plan.effective_k();                    // 40: the first-stage pool size
//   korvel::parse<StrategyType>("rrf");    // StrategyType::RRF
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include "korvel/host/enum.hpp"
#include "korvel/host/value.hpp"
#include "korvel/memory/types.hpp"

namespace korvel::memory {

enum class StrategyType { KEYWORD, SEMANTIC, HYBRID, RECENT, SUMMARY, RRF };
BOOST_DESCRIBE_ENUM(StrategyType, KEYWORD, SEMANTIC, HYBRID, RECENT, SUMMARY, RRF)

// What the question asks of memory.
enum class IntentType { SEARCH, RETRIEVE, SUMMARIZE, COMPARE, TRACK };
BOOST_DESCRIBE_ENUM(IntentType, SEARCH, RETRIEVE, SUMMARIZE, COMPARE, TRACK)

// Time bounds of a retrieval; `after`/`before`/`exact_date` are ISO-8601 date or date-time texts.
struct TemporalConstraint {
  std::optional<std::string> after{};
  std::optional<std::string> before{};
  std::optional<std::int64_t> within_days{};
  std::optional<std::string> exact_date{};

  bool operator==(const TemporalConstraint&) const = default;
};
BOOST_DESCRIBE_STRUCT(TemporalConstraint, (), (after, before, within_days, exact_date))

struct MemoryPlan {
  StrategyType strategy = StrategyType::KEYWORD;
  std::string query{};
  std::vector<std::string> entities{};
  std::vector<std::string> concepts{};
  IntentType intent = IntentType::SEARCH;
  TemporalConstraint temporal{};
  Value filters = Value::object();
  // Every memory type, in declaration order.
  std::vector<MemoryType> types{host::members<MemoryType>().begin(),
                                host::members<MemoryType>().end()};
  std::optional<std::int64_t> top_k = 10;
  bool rerank = true;
  std::int64_t budget = 2000;  // tokens of the assembled memory context
  std::optional<double> min_score{};
  std::optional<std::int64_t> fetch_k{};  // first-stage pool size when it differs from top_k
  std::int64_t graph_depth = 1;
  Value metadata = Value::object();

  // The first-stage candidate count: `fetch_k` when present (0 included), else `top_k` (which
  // may be absent). Never clamped.
  std::optional<std::int64_t> effective_k() const { return fetch_k ? fetch_k : top_k; }

  bool operator==(const MemoryPlan&) const = default;
};
BOOST_DESCRIBE_STRUCT(MemoryPlan, (),
                      (strategy, query, entities, concepts, intent, temporal, filters, types, top_k,
                       rerank, budget, min_score, fetch_k, graph_depth, metadata))

}  // namespace korvel::memory
