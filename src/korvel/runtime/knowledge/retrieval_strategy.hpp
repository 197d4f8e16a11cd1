// Policy-driven retrieval: a request goes through the policy's default strategy, then its
// fallback strategies, each a retriever of the registry tried under a circuit breaker of its
// own ("retrieval.<name>", when the policy enables breakers) and the default retry policy (four
// attempts, 100/200/400 ms apart). Each attempt is bounded by the policy's `timeout_ms`. The
// first strategy that answers wins; a strategy that is not registered is passed over. When
// none answers, the response is empty with the strategy "none". Retriever errors never reach
// the caller.
//
//   contracts::RetrieverRegistry retrievers;
//   retrievers.register_(std::make_shared<MyRetriever>());   // its name() a strategy name
//   foundation::resilience::CircuitBreakerRegistry breakers;
//   KnowledgeRetrievalStrategy strategy(retrievers, breakers);
//   contracts::RetrievalResponse answer = co_await strategy.retrieve({.query = "tea"});
//   answer.strategy_used;   // the strategy that answered, or "none"
#pragma once

#include <optional>

#include "korvel/async/task.hpp"
#include "korvel/foundation/resilience/registry.hpp"
#include "korvel/runtime/knowledge/contracts/retrieval.hpp"
#include "korvel/runtime/knowledge/policies/retrieval.hpp"

namespace korvel::runtime::knowledge {

class KnowledgeRetrievalStrategy {
 public:
  // Both registries must outlive the strategy.
  KnowledgeRetrievalStrategy(const contracts::RetrieverRegistry& retriever_registry,
                             foundation::resilience::CircuitBreakerRegistry& cb_registry,
                             std::optional<policies::RetrievalPolicy> policy = std::nullopt);

  // The first strategy's response, its `latency_ms` the time the whole attempt took (loop
  // time, waits included); never fails for a retriever's error.
  async::Task<contracts::RetrievalResponse> retrieve(contracts::RetrievalRequest request);

  const policies::RetrievalPolicy& policy() const noexcept { return policy_; }

 private:
  const contracts::RetrieverRegistry& retrievers_;
  foundation::resilience::CircuitBreakerRegistry& breakers_;
  policies::RetrievalPolicy policy_;
};

}  // namespace korvel::runtime::knowledge
