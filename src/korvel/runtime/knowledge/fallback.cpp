#include "korvel/runtime/knowledge/fallback.hpp"

#include <utility>

#include "korvel/async/wait_for.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::runtime::knowledge {

using foundation::resilience::CircuitBreaker;
using foundation::resilience::RetryPolicy;

namespace {

constexpr double RECOVERY_TIMEOUT_MS = 30000.0;

}  // namespace

KnowledgeFallbackChain::KnowledgeFallbackChain(
    std::vector<std::string> strategy_names,
    std::shared_ptr<const RetrievalStrategyRegistry> strategy_registry,
    std::optional<RetryPolicy> retry_policy, double timeout_ms, int failure_threshold)
    : strategy_names_(std::move(strategy_names)),
      strategy_registry_(std::move(strategy_registry)),
      timeout_ms_(timeout_ms),
      failure_threshold_(failure_threshold),
      executor_(build_steps(*this),
                std::move(retry_policy).value_or(RetryPolicy({.max_retries = 2}))) {}

std::vector<KnowledgeFallbackChain::Executor::Step> KnowledgeFallbackChain::build_steps(
    KnowledgeFallbackChain& chain) {
  std::vector<Executor::Step> steps;
  steps.reserve(chain.strategy_names_.size());
  for (const std::string& name : chain.strategy_names_) {
    auto breaker = std::make_shared<CircuitBreaker>(foundation::resilience::CircuitBreakerConfig{
        .failure_threshold = chain.failure_threshold_, .recovery_timeout_ms = RECOVERY_TIMEOUT_MS});
    chain.circuit_breakers_.insert_or_assign(name, breaker);
    steps.push_back({.name = name,
                     .executor = chain.make_executor(name),
                     .circuit_breaker = std::move(breaker),
                     .timeout_ms = chain.timeout_ms_});
  }
  return steps;
}

std::function<async::Task<KnowledgeFallbackChain::Answer>(FallbackChainQuery)>
KnowledgeFallbackChain::make_executor(std::string strategy_name) {
  return [this, name = std::move(strategy_name)](FallbackChainQuery query) -> async::Task<Answer> {
    if (!strategy_registry_) throw TypeError("strategy registry must not be null");
    const std::shared_ptr<KnowledgeRetriever> strategy = strategy_registry_->get(name);
    if (!strategy) co_return std::nullopt;
    co_return co_await async::wait_for(
        strategy->retrieve(std::move(query.query), std::move(query.embedding),
                           std::move(query.sources), query.max_chunks, query.similarity_threshold,
                           std::move(query.filters), std::move(query.tenant)),
        timeout_ms_);
  };
}

async::Task<KnowledgeFallbackChain::Answer> KnowledgeFallbackChain::execute(
    FallbackChainQuery query) {
  co_return co_await executor_.execute(std::move(query));
}

}  // namespace korvel::runtime::knowledge
