#include "korvel/memory/gc.hpp"

namespace korvel::memory {
namespace {

std::shared_ptr<events::EventEmitter>& emitter_slot() {
  static std::shared_ptr<events::EventEmitter> emitter = std::make_shared<events::EventEmitter>();
  return emitter;
}

async::Task<void> emit(std::string event, Value data) {
  // Held for the delivery, so a replacement meanwhile does not free the emitter under it.
  if (auto emitter = emitter_slot()) co_await emitter->emit(std::move(event), std::move(data));
}

}  // namespace

std::shared_ptr<events::EventEmitter> gc_event_emitter() { return emitter_slot(); }

void set_gc_event_emitter(std::shared_ptr<events::EventEmitter> emitter) {
  emitter_slot() = std::move(emitter);
}

async::Task<std::int64_t> GarbageCollector::collect() {
  log_.debug("collect_start");
  co_await emit("memory_gc_started", Value{{"scope", "all"}});
  const std::int64_t deleted = co_await backend_->delete_expired_all_tenants();
  co_await emit("memory_gc_completed", Value{{"deleted", deleted}});
  log_.debug("collect_complete", {{"deleted", deleted}});
  co_return deleted;
}

async::Task<std::int64_t> GarbageCollector::collect_tenant(std::string tenant) {
  log_.debug("collect_tenant_start", {{"tenant", tenant}});
  co_await emit("memory_gc_started", Value{{"scope", "tenant"}, {"tenant", tenant}});
  const std::int64_t deleted = co_await backend_->delete_expired(tenant);
  co_await emit("memory_gc_completed", Value{{"deleted", deleted}, {"tenant", tenant}});
  log_.debug("collect_tenant_complete", {{"tenant", tenant}, {"deleted", deleted}});
  co_return deleted;
}

}  // namespace korvel::memory
