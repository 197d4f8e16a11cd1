// A cache in front of a retrieval: the candidates found for one query and its settings, per
// tenant, kept for a time-to-live in any `CacheProvider`.
//
// Keys lie inside the tenant's retrieval namespace ("kr:query:" + SHA-256 of the tenant + ":"),
// the prefix under which the knowledge layer caches and invalidates a tenant's query results, so
// dropping that prefix drops the tenant's cached RAG results too. The settings (query, top_k,
// policy hash) enter the key through a 64-bit digest of their sorted JSON text. The cache holds
// the candidates' value form; every hit rebuilds fresh records, so a caller that rescores what it
// got (fusion, normalisation) never changes what a later hit returns. Cache failures never reach
// the caller: a failed read is a miss, a failed write still returns the retrieved result.
//
//   rag::RAGCacheIntegration cache(std::make_shared<foundation::cache::MemoryCache>());
//   rag::CandidatesByProvider found = co_await cache.get_or_retrieve(
//       "warranty period", [&]() { return retrieve_all("warranty period"); },
//       {.top_k = 5, .policy_hash = digest, .tenant = "acme"});
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/foundation/cache/provider.hpp"
#include "korvel/host/value.hpp"
#include "korvel/rag/candidates.hpp"

namespace korvel::rag {

// The retrieval behind the cache: run only on a miss (or without a cache).
using RetrievalAction = std::function<async::Task<CandidatesByProvider>()>;

// The settings that keep cache entries apart; the cache reads them only to build the key.
struct RAGCacheRequest {
  std::int64_t top_k = 5;
  std::optional<std::string> policy_hash{};
  std::optional<std::string> tenant{};  // absent: the default namespace
};

class RAGCacheIntegration {
 public:
  // A null `cache_provider` turns caching off: every call retrieves. `ttl_seconds` goes to every
  // write unchecked.
  explicit RAGCacheIntegration(
      std::shared_ptr<foundation::cache::CacheProvider> cache_provider = nullptr,
      std::int64_t ttl_seconds = 300);

  // The cached candidates for `query` and `request` when there are any (an empty result counts
  // as one), else the result of `retrieve`, stored unless no provider answered at all (an empty
  // map: an outage is not cached) and unless an invalidation of the tenant's query results on
  // this provider began on this loop during the call (`QueryCacheWatch`: what it read may hold
  // what the invalidating write removed). With a provider, the tenant is resolved first: ValueError
  // for an explicit "__default__", before any cache access or retrieval. Errors of `retrieve` reach
  // the caller and nothing is stored; read and write failures are logged as warnings on
  // "korvel.rag.cache", a CancelledError of the cache's own too; a cancel of the caller passes.
  async::Task<CandidatesByProvider> get_or_retrieve(std::string query, RetrievalAction retrieve,
                                                    RAGCacheRequest request = {}) const;

  // The key of `query` under `request`: the tenant's retrieval prefix, "rag:", then the first 16
  // hex digits of the SHA-256 of {"policy": …, "query": …, "top_k": …} (sorted keys, ASCII-only
  // JSON). ValueError for an explicit "__default__" tenant.
  static std::string make_key(std::string_view query, const RAGCacheRequest& request);

  const std::shared_ptr<foundation::cache::CacheProvider>& cache_provider() const noexcept {
    return cache_;
  }
  std::int64_t ttl_seconds() const noexcept { return ttl_; }

 private:
  std::shared_ptr<foundation::cache::CacheProvider> cache_;
  std::int64_t ttl_;
};

// The `policy_hash` of a retrieval under `policy` (its value form, or null), over the planned
// `provider_ids` with `budget`: 64 hex digits of the SHA-256 of their sorted JSON text. Calls
// whose policies plan different providers get different cache entries, so a provider that one
// policy blocks is never served from another's.
std::string rag_policy_hash(const Value& policy, const std::vector<std::string>& provider_ids,
                            std::optional<std::int64_t> budget);

// The value form the cache stores: {provider id: [candidate value, ...], ...} in map order.
Value candidates_to_value(const CandidatesByProvider& candidates_by_provider);
// Fresh records from that value form. TypeError or ValueError for a value of another shape.
CandidatesByProvider candidates_from_value(const Value& value);

}  // namespace korvel::rag
