// In-process statistics of knowledge retrievals: counts of retrievals, cache hits and misses,
// fallbacks and circuit-breaker trips, usage per strategy and per reranker, and the averages of
// latency and chunks returned, with the most recent retrieval records kept for inspection.
//
// Counters and sums are exact over every retrieval ever recorded; only the record history is
// bounded (`history_limit`, oldest dropped first), so memory stays flat however long the
// process runs. Nothing is persisted, exported or logged, and nothing resets.
//
//   KnowledgeObservability stats;
//   stats.record_retrieval(KnowledgeRetrievalRecord{.query = "tea", .strategy_used = "hybrid",
//                                                   .chunks_returned = 3, .latency_ms = 12.5});
//   stats.record_cache_hit();
//   Value summary = stats.get_stats();   // "total_retrievals": 1, "cache_hit_rate": 0.5, ...
#pragma once

#include <boost/describe/class.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "korvel/host/ordered_map.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/knowledge/contracts/models.hpp"

namespace korvel::runtime::knowledge {

// One retrieval as reported; every field defaulted so a reporter fills what it knows.
struct KnowledgeRetrievalRecord {
  std::string query{};
  std::string strategy_used{};  // empty: unknown
  std::string reranker_used{};  // empty: unknown
  std::int64_t chunks_returned = 0;
  std::int64_t tokens_used = 0;
  double latency_ms = 0.0;
  bool cache_hit = false;
  bool fallback_used = false;
  std::string fallback_from{};
  std::string fallback_to{};
  bool operator==(const KnowledgeRetrievalRecord&) const = default;
};
BOOST_DESCRIBE_STRUCT(KnowledgeRetrievalRecord, (),
                      (query, strategy_used, reranker_used, chunks_returned, tokens_used,
                       latency_ms, cache_hit, fallback_used, fallback_from, fallback_to))

struct KnowledgeObservabilityOptions {
  // How many of the latest records `retrievals()` keeps.
  std::size_t history_limit = 1000;
};

class KnowledgeObservability {
 public:
  explicit KnowledgeObservability(KnowledgeObservabilityOptions options = {});

  // The latest records, oldest first (at most `history_limit`).
  const std::deque<KnowledgeRetrievalRecord>& retrievals() const noexcept { return records_; }

  // Counts `record`: one hit or miss by its `cache_hit`, a fallback when `fallback_used`, a use
  // of its non-empty strategy and reranker names (taken as given, case and blanks count).
  void record_retrieval(KnowledgeRetrievalRecord record);
  // A finished retrieval: query, strategy, reranker, `total_chunks`, tokens and latency; counts
  // as a cache miss and no fallback.
  void record_retrieval(const contracts::KnowledgeRetrievalResult& result);
  void record_cache_hit() noexcept { ++cache_hits_; }
  void record_cache_miss() noexcept { ++cache_misses_; }
  // The names are not kept.
  void record_fallback(const std::string& from_strategy, const std::string& to_strategy) noexcept;
  void record_circuit_breaker_trip(const std::string& strategy) noexcept;

  // A new map: "total_retrievals", "avg_latency_ms", "cache_hits", "cache_misses",
  // "cache_hit_rate", "fallback_usage", "circuit_breaker_trips", "strategy_usage",
  // "reranker_usage", "avg_chunks_returned" (averages and the rate 0.0 when nothing counted).
  Value get_stats() const;

 private:
  KnowledgeObservabilityOptions options_;
  std::deque<KnowledgeRetrievalRecord> records_{};
  std::int64_t total_retrievals_ = 0;
  double latency_sum_ = 0.0;
  double chunks_sum_ = 0.0;
  std::int64_t cache_hits_ = 0;
  std::int64_t cache_misses_ = 0;
  std::int64_t fallback_usage_ = 0;
  std::int64_t circuit_breaker_trips_ = 0;
  host::OrderedMap<std::string, std::int64_t> strategy_usage_{};
  host::OrderedMap<std::string, std::int64_t> reranker_usage_{};
};

}  // namespace korvel::runtime::knowledge
