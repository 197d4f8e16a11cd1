#include "korvel/runtime/knowledge/cache.hpp"

#include <algorithm>
#include <utility>

#include "korvel/foundation/cache/keys.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/type_ref.hpp"
#include "korvel/runtime/knowledge/query_cache_watch.hpp"
#include "korvel/runtime/knowledge/tenancy.hpp"

namespace korvel::runtime::knowledge {

using foundation::cache::CacheKeyGenerator;

namespace {

// The sources sorted by code point, in the host's list display form: ['a', 'b'].
std::string list_text(const std::optional<std::vector<std::string>>& sources) {
  std::vector<std::string> sorted = sources.value_or(std::vector<std::string>{});
  std::sort(sorted.begin(), sorted.end());
  std::string text = "[";
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0) text += ", ";
    text += host::repr_string(sorted[i]);
  }
  return text + "]";
}

}  // namespace

std::string KnowledgeCacheKeys::query_result(std::string_view query,
                                             const std::optional<std::vector<std::string>>& sources,
                                             const std::optional<std::string>& strategy,
                                             const std::optional<std::string>& tenant) {
  const std::string resolved = resolve_tenant(tenant);
  std::string identity(query);
  identity += ":" + list_text(sources) + ":" + strategy.value_or("None");
  const std::string scoped = scoped_key(resolved, identity);
  return CacheKeyGenerator::retrieval_namespace_prefix(resolved) +
         CacheKeyGenerator::make_hash_key(scoped);
}

std::string KnowledgeCacheKeys::query_namespace_prefix(const std::optional<std::string>& tenant) {
  return CacheKeyGenerator::retrieval_namespace_prefix(resolve_tenant(tenant));
}

std::string KnowledgeCacheKeys::embedding(std::string_view text, std::string_view model) {
  return "kr:embed:" + CacheKeyGenerator::make_hash_key(scoped_key(model, text));
}

std::string KnowledgeCacheKeys::source_metadata(std::string_view source_id,
                                                const std::optional<std::string>& tenant) {
  return "kr:source:" + scoped_key(resolve_tenant(tenant), source_id);
}

std::string KnowledgeCacheKeys::chunk_content(std::string_view chunk_id,
                                              const std::optional<std::string>& tenant) {
  return "kr:chunk:" + scoped_key(resolve_tenant(tenant), chunk_id);
}

KnowledgeCacheInvalidator::KnowledgeCacheInvalidator(
    std::shared_ptr<foundation::cache::CacheProvider> cache_provider)
    : cache_(std::move(cache_provider)) {
  if (!cache_) throw TypeError("cache_provider must not be null");
  if (!cache_->supports_delete_prefix()) {
    throw TypeError(std::string(host::type_ref_of(*cache_).name()) +
                    " cannot delete by prefix; invalidating a tenant's cached query results needs "
                    "it. Use a provider that implements delete_prefix.");
  }
}

async::Task<void> KnowledgeCacheInvalidator::drop(std::string key,
                                                  std::optional<std::string> tenant) {
  const std::string prefix = KnowledgeCacheKeys::query_namespace_prefix(tenant);
  // Before the drop: a search that read the stores before the change files nothing after it.
  QueryCacheWatch::invalidate(*cache_, resolve_tenant(tenant));
  co_await cache_->delete_(key);
  co_await cache_->delete_prefix(prefix);
}

async::Task<void> KnowledgeCacheInvalidator::on_ingest(std::string source_id,
                                                       std::optional<std::string> tenant) {
  co_await drop(KnowledgeCacheKeys::source_metadata(source_id, tenant), tenant);
}

async::Task<void> KnowledgeCacheInvalidator::on_update(std::string chunk_id,
                                                       std::optional<std::string> tenant) {
  co_await drop(KnowledgeCacheKeys::chunk_content(chunk_id, tenant), tenant);
}

async::Task<void> KnowledgeCacheInvalidator::on_delete(std::string chunk_id,
                                                       std::optional<std::string> tenant) {
  co_await drop(KnowledgeCacheKeys::chunk_content(chunk_id, tenant), tenant);
}

async::Task<void> KnowledgeCacheInvalidator::on_reindex(std::string source_id,
                                                        std::optional<std::string> tenant) {
  co_await drop(KnowledgeCacheKeys::source_metadata(source_id, tenant), tenant);
}

}  // namespace korvel::runtime::knowledge
