#include "korvel/memory/gc.hpp"

#include <gtest/gtest.h>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/memory/backend/in_memory.hpp"
#include "support/manual_clock.hpp"

namespace korvel::memory {
namespace {

// A backend whose sweeps fail.
class BrokenBackend : public backend::InMemoryBackend {
 protected:
  async::Task<std::int64_t> do_delete_expired(std::optional<std::string>) override {
    throw RuntimeError("disk gone");
    co_return 0;
  }
};

class GarbageCollection : public ::testing::Test {
 protected:
  GarbageCollection() {
    set_gc_event_emitter(emitter);
    for (const char* name : {"memory_gc_started", "memory_gc_completed"}) {
      emitter->on(name, events::make_handler([this](events::Event& e) {
                    seen.push_back(Value{{"event", e.name}, {"data", e.data}});
                  }));
    }
  }
  ~GarbageCollection() override { set_gc_event_emitter(std::make_shared<events::EventEmitter>()); }

  std::shared_ptr<events::EventEmitter> emitter = std::make_shared<events::EventEmitter>();
  Value seen = Value::array();
};

TEST_F(GarbageCollection, EmitsAroundTheSweepInOrder) {
  korvel::test_support::ManualWallClock clock{host::Timestamp::utc(2024, 5, 1)};
  auto store = std::make_shared<backend::InMemoryBackend>();
  const auto created = host::Timestamp::naive(2024, 4, 1);
  for (auto [id, tenant] : {std::pair{"a1", "acme"}, {"a2", "acme"}, {"o1", "other"}}) {
    async::run(store->put({.id = id, .tenant = tenant, .created_at = created, .ttl = 60}));
  }
  GarbageCollector gc(store);
  EXPECT_EQ(async::run(gc.collect_tenant("acme")), 2);
  EXPECT_EQ(async::run(gc.collect()), 1);
  EXPECT_EQ(async::run(gc.collect()), 0);
  EXPECT_EQ(
      seen,
      (Value{
          {{"event", "memory_gc_started"}, {"data", {{"scope", "tenant"}, {"tenant", "acme"}}}},
          {{"event", "memory_gc_completed"}, {"data", {{"deleted", 2}, {"tenant", "acme"}}}},
          {{"event", "memory_gc_started"}, {"data", {{"scope", "all"}}}},
          {{"event", "memory_gc_completed"}, {"data", {{"deleted", 1}}}},
          {{"event", "memory_gc_started"}, {"data", {{"scope", "all"}}}},
          {{"event", "memory_gc_completed"}, {"data", {{"deleted", 0}}}},
      }));
}

TEST_F(GarbageCollection, ABackendFailureEndsTheRunAfterTheStart) {
  GarbageCollector gc(std::make_shared<BrokenBackend>());
  EXPECT_THROW(async::run(gc.collect()), RuntimeError);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["event"], "memory_gc_started");
  set_gc_event_emitter(nullptr);
  EXPECT_THROW(async::run(gc.collect()), RuntimeError);
}

}  // namespace
}  // namespace korvel::memory
