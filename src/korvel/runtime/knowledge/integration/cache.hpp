// The knowledge area's link to a cache provider: keys built under one cache policy, reads that
// announce hits on the event bus, writes with the policy's time-to-live, and invalidation of one
// source's or one chunk's cached data, by call or by the events "knowledge.source.invalidated"
// and "knowledge.chunk.invalidated" (data "source_id" / "chunk_id" and "tenant").
//
// Invalidating a source drops every key `make_key` builds from the tenant-scoped source id and
// further parts (the prefix "<scope>:<namespace>:<scoped id>:"), the key of the id alone under
// the policy's version, and the source-metadata key; so under any policy version a source's
// entries go, and "doc1" never takes "doc10"'s. The subscriptions end with the object.
//
//   auto bus = std::make_shared<events::EventEmitter>();
//   KnowledgeCacheIntegration cache(std::make_shared<foundation::cache::MemoryCache>(),
//                                   foundation::cache::CachePolicy{.namespace_ = "kb"}, bus);
//   std::string key = cache.make_key({"doc1", "summary"});   // "g:kb:doc1:summary"
//   co_await cache.set(key, Value("short text"));
//   foundation::cache::CachedValue hit = co_await cache.get(key);   // emits "cache.hit"
//   co_await cache.invalidate_source("doc1");                       // the entry is gone
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/events/emitter.hpp"
#include "korvel/foundation/cache/policy.hpp"
#include "korvel/foundation/cache/provider.hpp"
#include "korvel/host/value.hpp"

namespace korvel::runtime::knowledge::integration {

class KnowledgeCacheIntegration {
 public:
  // TypeError "cache_provider must not be null". Without `cache_policy` a default policy;
  // without `event_emitter` no subscriptions and no hit events.
  explicit KnowledgeCacheIntegration(
      std::shared_ptr<foundation::cache::CacheProvider> cache_provider,
      std::optional<foundation::cache::CachePolicy> cache_policy = std::nullopt,
      std::shared_ptr<events::EventEmitter> event_emitter = nullptr);
  ~KnowledgeCacheIntegration();
  KnowledgeCacheIntegration(const KnowledgeCacheIntegration&) = delete;
  KnowledgeCacheIntegration& operator=(const KnowledgeCacheIntegration&) = delete;

  const foundation::cache::CachePolicy& policy() const noexcept;

  // The policy's key of `parts`, used verbatim.
  std::string make_key(const std::vector<std::string>& parts) const;
  // The value under `key` (null on a miss). A hit emits "cache.hit" {"key": key}; a handler
  // that raises is logged and the value still returned.
  async::Task<foundation::cache::CachedValue> get(std::string key);
  // Stores under `key` for `ttl` seconds, else the policy's ttl.
  async::Task<void> set(std::string key, Value value, std::optional<double> ttl = std::nullopt);
  async::Task<void> delete_(std::string key);
  // Drops the source's entries (see the header comment); nothing for an empty id. The tenancy
  // rules' ValueError/TypeError before anything is removed; NotImplementedError from a provider
  // that cannot delete by prefix.
  async::Task<void> invalidate_source(std::string source_id,
                                      std::optional<std::string> tenant = std::nullopt);
  // Drops the chunk-content entry; nothing for an empty id.
  async::Task<void> invalidate_chunk(std::string chunk_id,
                                     std::optional<std::string> tenant = std::nullopt);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace korvel::runtime::knowledge::integration
