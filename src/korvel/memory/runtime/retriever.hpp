// The older entry point of first-stage memory retrieval: one strategy per plan, with events.
//
// A `MemoryRetriever` holds one strategy per `StrategyType`: the caller's, in the caller's order,
// then a fresh built-in one for each of KEYWORD, RECENT and SUMMARY the caller left out. SEMANTIC,
// HYBRID and RRF are served only when the caller supplies them. `retrieve` runs the plan's
// strategy with the plan, policy and repository as given and returns its results unchanged,
// reporting the call on the process-wide `retriever_events()`:
//   - "memory_retrieve_started": "strategy", "query" (its first 100 code points), "tenant";
//   - "memory_retrieve_completed": "strategy", "results_count", "latency_ms";
//   - "memory_retrieve_failed": "strategy", "error", "error_type", "latency_ms", when the strategy
//     or a completed handler raises; the same error then reaches the caller.
// With `debug`, "retriever_start" ("strategy", "query", "top_k", "tenant") and
// "retriever_completed" ("strategy", "results_found", "latency_ms") go to `retriever_logger()`
// ("memory.retriever") at debug level. Latencies are milliseconds since the call began, to the
// hundredth. An unregistered strategy is a ValueError before anything is reported; errors of
// started handlers reach the caller without a failed event; a cancellation passes through
// without one. The emitter is loop-thread only.
//
//   MemoryRetriever retriever;   // keyword, recent, summary
//   retriever.register_strategy(StrategyType::SEMANTIC,
//                               std::make_shared<strategy::SemanticStrategy>(embedder));
//   retriever_events().on("memory_retrieve_completed", events::make_handler([](events::Event&)
//   {})); auto hits = co_await retriever.retrieve(MemoryPlan{.query = "tea"},
//                                           MemoryPolicy::for_tenant("acme"), repository);
#pragma once

#include <memory>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/events/emitter.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/logging/base.hpp"
#include "korvel/memory/plan.hpp"
#include "korvel/memory/policy.hpp"
#include "korvel/memory/retrieval.hpp"
#include "korvel/memory/strategy/base.hpp"

namespace korvel::memory {

// The one emitter every legacy retriever of the process reports on.
events::EventEmitter& retriever_events();
// The structured logger "memory.retriever" of the debug lines.
const logging::Logger& retriever_logger();

using StrategyTable = host::OrderedMap<StrategyType, std::shared_ptr<strategy::MemoryStrategy>>;

class MemoryRetriever {
 public:
  explicit MemoryRetriever(StrategyTable strategies = {}, bool debug = false);

  // Serves `strategy_type` with `strategy` from now on: an existing entry is replaced in its
  // place, a new one appended.
  void register_strategy(StrategyType strategy_type,
                         std::shared_ptr<strategy::MemoryStrategy> strategy);
  // The strategy held for `strategy_type`, or null.
  std::shared_ptr<strategy::MemoryStrategy> get_strategy(StrategyType strategy_type) const;

  // The plan's strategy's results, reported as described above. ValueError "Strategy 'hybrid'
  // not registered. Available: [<StrategyType.KEYWORD: 'keyword'>, ...]" when no strategy is
  // held for the plan's type. `repository` must outlive the returned task.
  async::Task<std::vector<RetrievalResult>> retrieve(MemoryPlan plan, MemoryPolicy policy,
                                                     strategy::RetrievalRepository& repository);

 private:
  bool debug_;
  StrategyTable strategies_;
};

}  // namespace korvel::memory
