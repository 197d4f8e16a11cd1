// Removing memory records whose time to live has run out, across every tenant or in one.
//
// Each run logs its start and end at debug level on "memory.gc" and emits "memory_gc_started"
// then "memory_gc_completed" on the process-wide emitter behind `gc_event_emitter()` (no
// handlers unless a host registers some). A backend failure reaches the caller after
// "memory_gc_started" only.
//
//   auto report = events::make_handler([](events::Event& e) { log_gc(e.data); });
//   gc_event_emitter()->on("memory_gc_completed", report);
//   GarbageCollector gc(backend);
//   std::int64_t deleted = co_await gc.collect_tenant("acme");
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "korvel/events/emitter.hpp"
#include "korvel/host/not_null.hpp"
#include "korvel/logging/base.hpp"
#include "korvel/memory/backend/contract.hpp"

namespace korvel::memory {

// The emitter every collector of the process emits on.
std::shared_ptr<events::EventEmitter> gc_event_emitter();
// Puts `emitter` in its place (null: runs emit nothing); runs read it afresh at each emit.
void set_gc_event_emitter(std::shared_ptr<events::EventEmitter> emitter);

class GarbageCollector {
 public:
  // TypeError for a null `backend`.
  explicit GarbageCollector(std::shared_ptr<backend::MemoryBackend> backend)
      : backend_(host::not_null(std::move(backend), "backend")) {}

  // Purges the expired records of every tenant; how many the backend deleted.
  async::Task<std::int64_t> collect();
  // Purges the expired records of `tenant`.
  async::Task<std::int64_t> collect_tenant(std::string tenant);

 private:
  std::shared_ptr<backend::MemoryBackend> backend_;
  logging::Logger log_{"memory.gc"};
};

}  // namespace korvel::memory
