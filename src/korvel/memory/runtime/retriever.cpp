#include "korvel/memory/runtime/retriever.hpp"

#include <exception>
#include <string>
#include <utility>

#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/memory/internal/rounding.hpp"
#include "korvel/memory/strategy/keyword.hpp"
#include "korvel/memory/strategy/recent.hpp"
#include "korvel/memory/strategy/summary.hpp"

namespace korvel::memory {
namespace {

// The built-in strategies, each a fresh instance per retriever.
StrategyTable builtin_strategies() {
  return {{StrategyType::KEYWORD, std::make_shared<strategy::KeywordStrategy>()},
          {StrategyType::RECENT, std::make_shared<strategy::RecentStrategy>()},
          {StrategyType::SUMMARY, std::make_shared<strategy::SummaryStrategy>()}};
}

std::string unregistered_message(StrategyType type, const StrategyTable& strategies) {
  std::string available;
  for (const auto& [held, strategy] : strategies) {
    if (!available.empty()) available += ", ";
    available += enum_repr(held);
  }
  return "Strategy '" + to_string(type) + "' not registered. Available: [" + available + "]";
}

double elapsed_ms(double start_ms) {
  return internal::round_hundredths(host::monotonic_ms() - start_ms);
}

Value tenant_of(const MemoryPolicy& policy) {
  return policy.tenant ? Value(*policy.tenant) : Value(nullptr);
}

}  // namespace

events::EventEmitter& retriever_events() {
  static events::EventEmitter emitter;
  return emitter;
}

const logging::Logger& retriever_logger() {
  static const logging::Logger logger("memory.retriever");
  return logger;
}

MemoryRetriever::MemoryRetriever(StrategyTable strategies, bool debug)
    : debug_(debug), strategies_(std::move(strategies)) {
  for (auto& [type, strategy] : builtin_strategies()) {
    if (!strategies_.contains(type)) strategies_.insert_or_assign(type, strategy);
  }
}

void MemoryRetriever::register_strategy(StrategyType strategy_type,
                                        std::shared_ptr<strategy::MemoryStrategy> strategy) {
  strategies_.insert_or_assign(strategy_type, std::move(strategy));
}

std::shared_ptr<strategy::MemoryStrategy> MemoryRetriever::get_strategy(
    StrategyType strategy_type) const {
  const auto* held = strategies_.get(strategy_type);
  return held ? *held : nullptr;
}

async::Task<std::vector<RetrievalResult>> MemoryRetriever::retrieve(
    MemoryPlan plan, MemoryPolicy policy, strategy::RetrievalRepository& repository) {
  const double start_ms = host::monotonic_ms();
  const std::shared_ptr<strategy::MemoryStrategy> chosen = get_strategy(plan.strategy);
  if (!chosen) throw ValueError(unregistered_message(plan.strategy, strategies_));
  const std::string& name = to_string(plan.strategy);
  const std::string query = unicode::slice(plan.query, 0, 100);

  co_await retriever_events().emit(
      "memory_retrieve_started",
      Value{{"strategy", name}, {"query", query}, {"tenant", tenant_of(policy)}});
  if (debug_) {
    retriever_logger().debug("retriever_start",
                             {{"strategy", name},
                              {"query", query},
                              {"top_k", plan.top_k ? Value(*plan.top_k) : Value(nullptr)},
                              {"tenant", tenant_of(policy)}});
  }

  std::exception_ptr failure;
  std::string error_text;
  std::string error_type;
  try {
    std::vector<RetrievalResult> results = co_await chosen->retrieve(plan, policy, repository);
    const double latency_ms = elapsed_ms(start_ms);
    const auto count = static_cast<std::int64_t>(results.size());
    co_await retriever_events().emit(
        "memory_retrieve_completed",
        Value{{"strategy", name}, {"results_count", count}, {"latency_ms", latency_ms}});
    if (debug_) {
      retriever_logger().debug(
          "retriever_completed",
          {{"strategy", name}, {"results_found", count}, {"latency_ms", latency_ms}});
    }
    co_return results;
  } catch (const std::exception& error) {
    failure = std::current_exception();
    error_text = error.what();
    error_type = host::class_name_of(error);
  }
  co_await retriever_events().emit("memory_retrieve_failed",
                                   Value{{"strategy", name},
                                         {"error", error_text},
                                         {"error_type", error_type},
                                         {"latency_ms", elapsed_ms(start_ms)}});
  std::rethrow_exception(failure);
}

}  // namespace korvel::memory
