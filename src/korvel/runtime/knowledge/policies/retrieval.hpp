// The settings that steer one knowledge retrieval: the first strategy and its fallbacks,
// whether several run and how their lists are fused, reranking, limits, budget, time-out,
// retries and caching. Immutable values with three ready-made policies; nothing is validated.
//
//   RetrievalPolicy policy{.default_strategy = "keyword", .budget = 2000};
//   policy.fallback_strategies;               // {"semantic", "keyword"}
//   RETRIEVAL_POLICY_THOROUGH.rerank.strategy;  // "cross_encoder"
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "korvel/host/ordered_map.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"

namespace korvel::runtime::knowledge::policies {

// How the result lists of several strategies are merged.
struct FusionConfig {
  const std::string strategy = "rrf";  // "rrf" or "weighted"
  const std::int64_t rrf_k = 60;
  const host::OrderedMap<std::string, double> weights{};  // by strategy name
  bool operator==(const FusionConfig&) const = default;
};
BOOST_DESCRIBE_STRUCT(FusionConfig, (), (strategy, rrf_k, weights))

// The reranking step after retrieval.
struct RerankConfig {
  const bool enabled = true;
  const std::string strategy = "rrf";  // a reranker's name
  const std::int64_t top_k = 10;
  bool operator==(const RerankConfig&) const = default;
};
BOOST_DESCRIBE_STRUCT(RerankConfig, (), (enabled, strategy, top_k))

struct RetrievalPolicy {
  const std::string default_strategy = "hybrid";
  const std::vector<std::string> fallback_strategies{"semantic", "keyword"};
  const bool enable_multi_strategy = false;
  const double similarity_threshold = 0.5;
  const std::int64_t max_chunks = 10;
  const double over_retrieval_factor = 2.0;
  const FusionConfig fusion{};
  const RerankConfig rerank{};
  const std::int64_t budget = 4000;  // tokens
  const std::int64_t max_chunks_per_source = 5;
  const Value source_filters = Value::object();
  const double timeout_ms = 30000.0;  // per strategy step
  const std::int64_t retry_count = 2;
  const bool circuit_breaker_enabled = true;
  const bool cache_enabled = true;
  const double cache_ttl = 300.0;
};
BOOST_DESCRIBE_STRUCT(RetrievalPolicy, (),
                      (default_strategy, fallback_strategies, enable_multi_strategy,
                       similarity_threshold, max_chunks, over_retrieval_factor, fusion, rerank,
                       budget, max_chunks_per_source, source_filters, timeout_ms, retry_count,
                       circuit_breaker_enabled, cache_enabled, cache_ttl))
KORVEL_RECORD_EQUALITY(RetrievalPolicy)

// All defaults.
extern const RetrievalPolicy RETRIEVAL_POLICY_DEFAULT;
// Keyword first, no reranking, budget 2000, 5 s per step.
extern const RetrievalPolicy RETRIEVAL_POLICY_FAST;
// Several strategies fused by weight, cross-encoder reranking, budget 8000, 60 s per step.
extern const RetrievalPolicy RETRIEVAL_POLICY_THOROUGH;

}  // namespace korvel::runtime::knowledge::policies
