// The cache keys of the knowledge area and the component that drops stale entries when the
// knowledge base changes.
//
// Query results and embeddings are keyed by SHA-256 digests (fixed length whatever the input);
// all query results of a tenant share one prefix, so one prefix deletion drops exactly that
// tenant's (and the other retrieval caches filed under the same root). Source-metadata and
// chunk-content keys hold the tenant-scoped id in clear. Embedding keys take no tenant.
//
//   KnowledgeCacheKeys::query_result("what is x", std::vector<std::string>{"b", "a"}, "hybrid");
//   // "kr:query:" + sha256("__default__") + ":" + sha256("what is x:['a', 'b']:hybrid")
//   KnowledgeCacheKeys::source_metadata("s1", "acme");   // "kr:source:acme\0s1"
//   KnowledgeCacheInvalidator invalidator(std::make_shared<foundation::cache::MemoryCache>());
//   co_await invalidator.on_delete("c1", "acme");        // the chunk key, then acme's queries
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/foundation/cache/provider.hpp"

namespace korvel::runtime::knowledge {

// Stateless key builders. Each resolves the tenant (ValueError for an explicit "__default__")
// and refuses a NUL in a scoped text (ValueError), before any hashing.
class KnowledgeCacheKeys {
 public:
  KnowledgeCacheKeys() = delete;

  // The key of one search's cached result (138 characters): the tenant's query prefix, then the
  // digest of the tenant-scoped identity "<query>:<sorted sources as a list>:<strategy or
  // None>". Absent and empty sources key alike; their order does not count, repeats do.
  static std::string query_result(std::string_view query,
                                  const std::optional<std::vector<std::string>>& sources,
                                  const std::optional<std::string>& strategy,
                                  const std::optional<std::string>& tenant = std::nullopt);
  // "kr:query:" + sha256(tenant) + ":" (74 characters).
  static std::string query_namespace_prefix(
      const std::optional<std::string>& tenant = std::nullopt);
  // "kr:embed:" + sha256 of the model-scoped text (73 characters); the same for every tenant.
  static std::string embedding(std::string_view text, std::string_view model);
  // "kr:source:" + the tenant-scoped source id.
  static std::string source_metadata(std::string_view source_id,
                                     const std::optional<std::string>& tenant = std::nullopt);
  // "kr:chunk:" + the tenant-scoped chunk id.
  static std::string chunk_content(std::string_view chunk_id,
                                   const std::optional<std::string>& tenant = std::nullopt);
};

// Drops the cached entries a change makes stale: the changed source's or chunk's key, then
// every cached query result of the tenant. Embedding keys and other tenants' entries stay. Each
// drop first marks the tenant's running `QueryCacheWatch`es on the provider invalidated, so a
// search that read the stores before the change does not file its result after the drop.
class KnowledgeCacheInvalidator {
 public:
  // TypeError when `cache_provider` is null or cannot delete by prefix (the tenant's query
  // results could not be dropped).
  explicit KnowledgeCacheInvalidator(
      std::shared_ptr<foundation::cache::CacheProvider> cache_provider);

  async::Task<void> on_ingest(std::string source_id,
                              std::optional<std::string> tenant = std::nullopt);
  async::Task<void> on_update(std::string chunk_id,
                              std::optional<std::string> tenant = std::nullopt);
  async::Task<void> on_delete(std::string chunk_id,
                              std::optional<std::string> tenant = std::nullopt);
  async::Task<void> on_reindex(std::string source_id,
                               std::optional<std::string> tenant = std::nullopt);

 private:
  async::Task<void> drop(std::string key, std::optional<std::string> tenant);
  std::shared_ptr<foundation::cache::CacheProvider> cache_;
};

}  // namespace korvel::runtime::knowledge
