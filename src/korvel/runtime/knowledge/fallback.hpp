// A fixed, ordered chain of named retrieval strategies, asked one after another until one
// answers. Each strategy sits behind its own circuit breaker and runs through the chain's retry
// policy; every attempt is cut off after `timeout_ms`. A strategy that fails, times out, is not
// registered or answers nothing hands the query on; an empty list is an answer and ends the
// chain. Strategy errors never reach the caller (the executor logs each at warning level).
//
//   auto strategies = std::make_shared<RetrievalStrategyRegistry>();
//   strategies->register_(semantic);                    // name() "semantic"
//   strategies->register_(keyword);                     // name() "keyword"
//   KnowledgeFallbackChain chain({"semantic", "keyword"}, strategies);
//   std::optional<std::vector<contracts::RetrievalCandidate>> found =
//       co_await chain.execute({.query = "tea", .max_chunks = 10});
//   chain.get_circuit_breakers().at("semantic")->state();   // CLOSED until it keeps failing
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/foundation/resilience/circuit_breaker.hpp"
#include "korvel/foundation/resilience/fallback_executor.hpp"
#include "korvel/foundation/resilience/retry.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/knowledge/contracts/models.hpp"
#include "korvel/runtime/knowledge/registries.hpp"

namespace korvel::runtime::knowledge {

// What a fallback chain is asked: the arguments of a knowledge retriever's `retrieve`, handed
// to each strategy unchanged.
struct FallbackChainQuery {
  std::string query{};
  std::optional<std::vector<double>> embedding{};
  std::vector<contracts::KnowledgeSource> sources{};
  std::int64_t max_chunks = 0;
  std::optional<Value> filters{};
  double similarity_threshold = 0.5;
  std::optional<std::string> tenant{};
};

// Tries strategies in turn until one answers; absorbs its own steps' failures.
class SearchFallbackChain {
 public:
  virtual ~SearchFallbackChain() = default;
  // The first answer, or nullopt when no step answered.
  virtual async::Task<std::optional<std::vector<contracts::RetrievalCandidate>>> execute(
      FallbackChainQuery query) = 0;
};

class KnowledgeFallbackChain : public SearchFallbackChain {
 public:
  using Answer = std::optional<std::vector<contracts::RetrievalCandidate>>;
  using Breakers =
      host::OrderedMap<std::string, std::shared_ptr<foundation::resilience::CircuitBreaker>>;

  // One step per entry of `strategy_names`, in that order, each with a breaker opening after
  // `failure_threshold` consecutive failed calls and letting calls through again 30000 ms after
  // the last one. `strategy_registry` is shared and read at every strategy call, so strategies
  // registered later are found; a null registry fails every call. Without `retry_policy`, two
  // retries with the default backoff (pauses of 100 and 200 ms).
  KnowledgeFallbackChain(
      std::vector<std::string> strategy_names,
      std::shared_ptr<const RetrievalStrategyRegistry> strategy_registry,
      std::optional<foundation::resilience::RetryPolicy> retry_policy = std::nullopt,
      double timeout_ms = 5000.0, int failure_threshold = 3);
  // Its steps refer to the chain itself.
  KnowledgeFallbackChain(const KnowledgeFallbackChain&) = delete;
  KnowledgeFallbackChain& operator=(const KnowledgeFallbackChain&) = delete;

  // The first strategy result that is not nullopt, or nullopt when none gave one. Raises
  // nothing for failing or missing strategies; a cancellation of the caller passes through.
  // The chain must outlive the task.
  async::Task<Answer> execute(FallbackChainQuery query) override;

  // A new map from strategy name to its live breaker (for a name listed twice, the later
  // step's breaker): adding or removing entries leaves the chain alone.
  Breakers get_circuit_breakers() const { return circuit_breakers_; }

  const std::vector<std::string>& strategy_names() const noexcept { return strategy_names_; }
  double timeout_ms() const noexcept { return timeout_ms_; }
  int failure_threshold() const noexcept { return failure_threshold_; }

 private:
  using Executor = foundation::resilience::FallbackExecutor<Answer, FallbackChainQuery>;

  // The operation of one step: a registry miss is "cannot serve" (nullopt); anything raised
  // inside the strategy is a failure its breaker counts. Every attempt is bounded.
  std::function<async::Task<Answer>(FallbackChainQuery)> make_executor(std::string strategy_name);
  static std::vector<Executor::Step> build_steps(KnowledgeFallbackChain& chain);

  std::vector<std::string> strategy_names_;
  std::shared_ptr<const RetrievalStrategyRegistry> strategy_registry_;
  double timeout_ms_;
  int failure_threshold_;
  Breakers circuit_breakers_{};
  Executor executor_;
};

}  // namespace korvel::runtime::knowledge
