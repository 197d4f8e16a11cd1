#include "korvel/runtime/knowledge/retrieval_strategy.hpp"

#include <algorithm>
#include <memory>

#include "korvel/async/event_loop.hpp"
#include "korvel/async/wait_for.hpp"
#include "korvel/foundation/resilience/fallback_executor.hpp"

namespace korvel::runtime::knowledge {

using contracts::RetrievalRequest;
using contracts::RetrievalResponse;
using Answer = std::shared_ptr<RetrievalResponse>;
using Executor = foundation::resilience::FallbackExecutor<Answer, RetrievalRequest>;

KnowledgeRetrievalStrategy::KnowledgeRetrievalStrategy(
    const contracts::RetrieverRegistry& retriever_registry,
    foundation::resilience::CircuitBreakerRegistry& cb_registry,
    std::optional<policies::RetrievalPolicy> policy)
    : retrievers_(retriever_registry),
      breakers_(cb_registry),
      policy_(std::move(policy).value_or(policies::RetrievalPolicy{})) {}

async::Task<RetrievalResponse> KnowledgeRetrievalStrategy::retrieve(RetrievalRequest request) {
  std::vector<std::string> names{policy_.default_strategy};
  for (const std::string& name : policy_.fallback_strategies) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  std::vector<Executor::Step> steps;
  const double timeout_ms = policy_.timeout_ms;
  for (const std::string& name : names) {
    // Only a name the registry does not hold means the strategy cannot serve: an error raised
    // inside a retriever, a KeyError included, is a failure its breaker counts. Each attempt
    // is bounded, also when the executor retries.
    auto executor = [this, name, timeout_ms](RetrievalRequest attempt) -> async::Task<Answer> {
      if (!retrievers_.contains(name)) co_return nullptr;
      const auto retriever = retrievers_.get(name);
      co_return std::make_shared<RetrievalResponse>(
          co_await async::wait_for(retriever->retrieve(std::move(attempt)), timeout_ms));
    };
    steps.push_back({.name = name,
                     .executor = std::move(executor),
                     .circuit_breaker = policy_.circuit_breaker_enabled
                                            ? breakers_.get("retrieval." + name)
                                            : nullptr,
                     .timeout_ms = timeout_ms});
  }
  Executor chain(std::move(steps));
  const double started = async::current_loop().time();
  Answer answer = co_await chain.execute(std::move(request));
  const double latency_ms = async::current_loop().time() - started;
  if (!answer) {
    co_return RetrievalResponse{
        .candidates = {}, .strategy_used = "none", .latency_ms = latency_ms};
  }
  answer->latency_ms = latency_ms;
  co_return std::move(*answer);
}

}  // namespace korvel::runtime::knowledge
