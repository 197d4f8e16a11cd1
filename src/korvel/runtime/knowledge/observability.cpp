#include "korvel/runtime/knowledge/observability.hpp"

namespace korvel::runtime::knowledge {
namespace {

void count(host::OrderedMap<std::string, std::int64_t>& usage, const std::string& name) {
  if (name.empty()) return;
  if (auto* entry = usage.get(name)) {
    ++*entry;
  } else {
    usage.insert_or_assign(name, 1);
  }
}

Value to_map(const host::OrderedMap<std::string, std::int64_t>& usage) {
  Value map = Value::object();
  for (const auto& [name, uses] : usage) map[name] = uses;
  return map;
}

}  // namespace

KnowledgeObservability::KnowledgeObservability(KnowledgeObservabilityOptions options)
    : options_(options) {}

void KnowledgeObservability::record_retrieval(KnowledgeRetrievalRecord record) {
  ++total_retrievals_;
  latency_sum_ += record.latency_ms;
  chunks_sum_ += static_cast<double>(record.chunks_returned);
  if (record.cache_hit) {
    ++cache_hits_;
  } else {
    ++cache_misses_;
  }
  if (record.fallback_used) ++fallback_usage_;
  count(strategy_usage_, record.strategy_used);
  count(reranker_usage_, record.reranker_used);
  if (options_.history_limit == 0) return;
  if (records_.size() == options_.history_limit) records_.pop_front();
  records_.push_back(std::move(record));
}

void KnowledgeObservability::record_retrieval(const contracts::KnowledgeRetrievalResult& result) {
  record_retrieval(KnowledgeRetrievalRecord{.query = result.query,
                                            .strategy_used = result.strategy_used,
                                            .reranker_used = result.reranker_used,
                                            .chunks_returned = result.total_chunks,
                                            .tokens_used = result.tokens_used,
                                            .latency_ms = result.latency_ms});
}

void KnowledgeObservability::record_fallback(const std::string&, const std::string&) noexcept {
  ++fallback_usage_;
}

void KnowledgeObservability::record_circuit_breaker_trip(const std::string&) noexcept {
  ++circuit_breaker_trips_;
}

Value KnowledgeObservability::get_stats() const {
  const auto total = static_cast<double>(total_retrievals_);
  const std::int64_t lookups = cache_hits_ + cache_misses_;
  return Value{
      {"total_retrievals", total_retrievals_},
      {"avg_latency_ms", total_retrievals_ > 0 ? latency_sum_ / total : 0.0},
      {"cache_hits", cache_hits_},
      {"cache_misses", cache_misses_},
      {"cache_hit_rate",
       lookups > 0 ? static_cast<double>(cache_hits_) / static_cast<double>(lookups) : 0.0},
      {"fallback_usage", fallback_usage_},
      {"circuit_breaker_trips", circuit_breaker_trips_},
      {"strategy_usage", to_map(strategy_usage_)},
      {"reranker_usage", to_map(reranker_usage_)},
      {"avg_chunks_returned", total_retrievals_ > 0 ? chunks_sum_ / total : 0.0},
  };
}

}  // namespace korvel::runtime::knowledge
