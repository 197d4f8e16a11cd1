#include "korvel/runtime/knowledge/integration/cache.hpp"

#include "korvel/foundation/cache/keys.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/logging/base.hpp"
#include "korvel/runtime/knowledge/cache.hpp"
#include "korvel/runtime/knowledge/tenancy.hpp"

namespace korvel::runtime::knowledge::integration {

using foundation::cache::CachedValue;
using foundation::cache::CacheKeyGenerator;
using foundation::cache::CachePolicy;

struct KnowledgeCacheIntegration::State {
  std::shared_ptr<foundation::cache::CacheProvider> provider;
  CachePolicy policy;
  std::shared_ptr<events::EventEmitter> emitter;
  events::EventHandlerPtr on_source{};
  events::EventHandlerPtr on_chunk{};
};

namespace {

const logging::Logger& log() {
  static const logging::Logger logger("korvel.runtime.knowledge.integration.cache");
  return logger;
}

std::optional<std::string> tenant_of(const Value& data) {
  const Value* tenant = find_key(data, "tenant");
  if (!tenant || tenant->is_null()) return std::nullopt;
  return as_string(*tenant);
}

std::string id_of(const Value& data, const char* key) {
  const Value* id = find_key(data, key);
  return id && !id->is_null() ? as_string(*id) : std::string();
}

async::Task<void> drop_source(std::shared_ptr<KnowledgeCacheIntegration::State> state,
                              std::string source_id, std::optional<std::string> tenant) {
  if (source_id.empty()) co_return;
  const std::string scoped = scoped_key(resolve_tenant(tenant), source_id);
  CachePolicy unversioned = state->policy;
  unversioned.version = 1;
  // Every key built from the scoped id and further parts, whatever the version, ...
  co_await state->provider->delete_prefix(CacheKeyGenerator::make_key(unversioned, {scoped}) + ":");
  // ... the key of the id alone, ...
  co_await state->provider->delete_(CacheKeyGenerator::make_key(state->policy, {scoped}));
  // ... and the source's metadata.
  co_await state->provider->delete_(KnowledgeCacheKeys::source_metadata(source_id, tenant));
}

async::Task<void> drop_chunk(std::shared_ptr<KnowledgeCacheIntegration::State> state,
                             std::string chunk_id, std::optional<std::string> tenant) {
  if (chunk_id.empty()) co_return;
  co_await state->provider->delete_(KnowledgeCacheKeys::chunk_content(chunk_id, tenant));
}

async::Task<void> on_source_event(std::weak_ptr<KnowledgeCacheIntegration::State> owner,
                                  events::Event& event) {
  auto state = owner.lock();
  if (!state) co_return;
  co_await drop_source(state, id_of(event.data, "source_id"), tenant_of(event.data));
}

async::Task<void> on_chunk_event(std::weak_ptr<KnowledgeCacheIntegration::State> owner,
                                 events::Event& event) {
  auto state = owner.lock();
  if (!state) co_return;
  co_await drop_chunk(state, id_of(event.data, "chunk_id"), tenant_of(event.data));
}

}  // namespace

KnowledgeCacheIntegration::KnowledgeCacheIntegration(
    std::shared_ptr<foundation::cache::CacheProvider> cache_provider,
    std::optional<CachePolicy> cache_policy, std::shared_ptr<events::EventEmitter> event_emitter)
    : state_(std::make_shared<State>(State{
          .provider = std::move(cache_provider),
          .policy = cache_policy ? *cache_policy : CachePolicy{},
          .emitter = std::move(event_emitter),
      })) {
  if (!state_->provider) throw TypeError("cache_provider must not be null");
  if (!state_->emitter) return;
  std::weak_ptr<State> owner = state_;
  state_->on_source =
      events::make_handler([owner](events::Event& event) { return on_source_event(owner, event); });
  state_->on_chunk =
      events::make_handler([owner](events::Event& event) { return on_chunk_event(owner, event); });
  state_->emitter->on("knowledge.source.invalidated", state_->on_source);
  state_->emitter->on("knowledge.chunk.invalidated", state_->on_chunk);
}

KnowledgeCacheIntegration::~KnowledgeCacheIntegration() {
  if (!state_->emitter) return;
  state_->emitter->off("knowledge.source.invalidated", state_->on_source);
  state_->emitter->off("knowledge.chunk.invalidated", state_->on_chunk);
}

const CachePolicy& KnowledgeCacheIntegration::policy() const noexcept { return state_->policy; }

std::string KnowledgeCacheIntegration::make_key(const std::vector<std::string>& parts) const {
  return CacheKeyGenerator::make_key(state_->policy, parts);
}

async::Task<CachedValue> KnowledgeCacheIntegration::get(std::string key) {
  auto state = state_;
  CachedValue value = co_await state->provider->get(key);
  if (value && state->emitter) {
    // The notice is observational: a failing subscriber must not cost the caller its value.
    try {
      co_await state->emitter->emit("cache.hit", Value{{"key", key}});
    } catch (const std::exception& error) {
      log().warning("cache_hit_handler_failed", {{"key", key}, {"error", error.what()}});
    }
  }
  co_return value;
}

async::Task<void> KnowledgeCacheIntegration::set(std::string key, Value value,
                                                 std::optional<double> ttl) {
  auto state = state_;
  co_await state->provider->set(std::move(key), std::move(value), ttl ? *ttl : state->policy.ttl);
}

async::Task<void> KnowledgeCacheIntegration::delete_(std::string key) {
  auto state = state_;
  co_await state->provider->delete_(key);
}

async::Task<void> KnowledgeCacheIntegration::invalidate_source(std::string source_id,
                                                               std::optional<std::string> tenant) {
  return drop_source(state_, std::move(source_id), std::move(tenant));
}

async::Task<void> KnowledgeCacheIntegration::invalidate_chunk(std::string chunk_id,
                                                              std::optional<std::string> tenant) {
  return drop_chunk(state_, std::move(chunk_id), std::move(tenant));
}

}  // namespace korvel::runtime::knowledge::integration
