// Retrieval planning for knowledge search: a `KnowledgePlan` and the names of the available
// retrieval strategies become a `RetrievalExecutionPlan` (legs in order with their time-outs,
// the fusion method, the rerank flag, the chunk limit and the token budget).
//
// `RuleBasedRetrievalPlanner` follows fixed tables. Legs come from the policy's "strategies"
// list when it has one (names or maps with a "strategy" entry, unavailable ones skipped),
// otherwise from the intent's preferences ("search"/"retrieve": semantic, keyword;
// "summarize": semantic; "compare": keyword, semantic; "verify": keyword; any other intent:
// hybrid), then "hybrid", then the first available name. Policy keys read: "strategies",
// "fusion" (a map of "strategy", "weights", "normalize_scores"), "total_timeout_ms" (absent:
// the legs' sum plus 5000), "enable_reranking", "max_chunks", "budget" (absent: 4000). A policy
// record is passed as its `host::to_value` map. Typed settings convert as the host converts
// them; a value that does not convert is a ValueError naming its key.
//
//   RuleBasedRetrievalPlanner planner;
//   KnowledgePlan plan{.original_query = "a vs b", .intent = "compare"};
//   RetrievalExecutionPlan execution =
//       co_await planner.plan(plan, {"semantic", "keyword", "hybrid"});
//   execution.strategies[0].strategy;   // "keyword" (5000 ms), then "semantic" (8000 ms)
//   execution.total_timeout_ms;         // 18000.0
//   execution.fusion.strategy;          // "rrf"
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/knowledge/planning/planning.hpp"

namespace korvel::runtime::knowledge::planning {

// One retrieval leg.
struct StrategyStep {
  std::string strategy{};
  std::int64_t priority = 0;  // position in the list it was chosen from
  double timeout_ms = 10000.0;
  bool fallback = true;
  Value config = Value::object();
};
BOOST_DESCRIBE_STRUCT(StrategyStep, (), (strategy, priority, timeout_ms, fallback, config))
KORVEL_RECORD_EQUALITY(StrategyStep)

// How the legs' results are merged.
struct FusionStep {
  std::string strategy = "rrf";  // "rrf", "none", or what the policy names
  host::OrderedMap<std::string, double> weights{};
  bool normalize_scores = true;
  bool operator==(const FusionStep&) const = default;
};
BOOST_DESCRIBE_STRUCT(FusionStep, (), (strategy, weights, normalize_scores))

struct RetrievalExecutionPlan {
  std::vector<StrategyStep> strategies{};
  FusionStep fusion{};
  double total_timeout_ms = 30000.0;
  bool enable_reranking = true;
  std::int64_t max_chunks = 10;
  std::int64_t budget = 4000;  // tokens
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(RetrievalExecutionPlan, (),
                      (strategies, fusion, total_timeout_ms, enable_reranking, max_chunks, budget,
                       metadata))
KORVEL_RECORD_EQUALITY(RetrievalExecutionPlan)

class RetrievalPlanner {
 public:
  virtual ~RetrievalPlanner() = default;
  // The execution plan of `knowledge_plan` over `available_strategies` (registry order) under
  // `policy` (a map, or null for none).
  async::Task<RetrievalExecutionPlan> plan(KnowledgePlan knowledge_plan,
                                           std::vector<std::string> available_strategies,
                                           Value policy = nullptr) {
    return do_plan(std::move(knowledge_plan), std::move(available_strategies), std::move(policy));
  }

 protected:
  virtual async::Task<RetrievalExecutionPlan> do_plan(KnowledgePlan knowledge_plan,
                                                      std::vector<std::string> available,
                                                      Value policy) = 0;
};

// Stateless; completes without suspending. TypeError for a "strategies" value that is not a
// list or an entry that is neither a text nor a map; KeyError for a map entry without
// "strategy".
class RuleBasedRetrievalPlanner : public RetrievalPlanner {
 public:
  // The legs for `knowledge_plan` (see the header comment); `policy` is a map.
  virtual std::vector<StrategyStep> select_strategies(const KnowledgePlan& knowledge_plan,
                                                      const std::vector<std::string>& available,
                                                      const Value& policy) const;
  // The merge method for `strategies`; `policy` is a map.
  virtual FusionStep select_fusion(const std::vector<StrategyStep>& strategies,
                                   const Value& policy) const;
  // The whole plan, without a coroutine frame.
  RetrievalExecutionPlan build(const KnowledgePlan& knowledge_plan,
                               const std::vector<std::string>& available,
                               const Value& policy) const;

 protected:
  async::Task<RetrievalExecutionPlan> do_plan(KnowledgePlan knowledge_plan,
                                              std::vector<std::string> available,
                                              Value policy) override;
};

// A leg's time-out by strategy name (10000 ms for a name without its own).
double strategy_timeout_ms(std::string_view strategy);

}  // namespace korvel::runtime::knowledge::planning
