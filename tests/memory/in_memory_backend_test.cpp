// The in-memory backend's store order and its per-tenant walks, through every kind of change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/memory/backend/in_memory.hpp"
#include "support/manual_clock.hpp"

namespace korvel::memory::backend {
namespace {

using host::Timestamp;

const Timestamp T0 = Timestamp::naive(2024, 5, 1, 12);

MemoryRecord rec(std::string id, std::string tenant, std::optional<std::int64_t> ttl = {}) {
  return {.id = std::move(id),
          .content = "content",
          .tenant = std::move(tenant),
          .created_at = T0,
          .updated_at = T0,
          .ttl = ttl};
}

std::vector<std::string> keys_of(const std::vector<RecordRef>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r->tenant + "/" + r->id);
  return out;
}

using Keys = std::vector<std::string>;

TEST(InMemoryBackend, EachTenantsWalkKeepsStoreOrderThroughEveryChange) {
  test_support::ManualWallClock clock{T0.as_aware()};
  InMemoryBackend store;
  auto run = [](auto task) { return async::run(std::move(task)); };
  for (const char* id : {"a", "b", "c"}) {
    run(store.put(rec(id, "t1")));
    run(store.put(rec(id, "t2")));
  }
  run(store.put(rec("short", "t1", 10)));
  run(store.put(rec("b", "t1")));  // an update keeps its place
  run(store.delete_("a", "t1"));
  run(store.put(rec("a", "t1")));  // stored again: last
  EXPECT_EQ(keys_of(run(store.query({.tenant = "t1"}))),
            (Keys{"t1/b", "t1/c", "t1/short", "t1/a"}));
  EXPECT_EQ(keys_of(run(store.query({.tenant = "t1", .limit = 2}))), (Keys{"t1/b", "t1/c"}));
  EXPECT_EQ(keys_of(run(store.entries_all_tenants())),
            (Keys{"t2/a", "t1/b", "t2/b", "t1/c", "t2/c", "t1/short", "t1/a"}));

  clock.advance_ms(11'000);
  EXPECT_EQ(keys_of(run(store.query({.tenant = "t1"}))), (Keys{"t1/b", "t1/c", "t1/a"}));
  EXPECT_EQ(run(store.count("t1")), 3);
  EXPECT_EQ(run(store.entries("t1")).size(), 4u);  // expired but not yet removed
  EXPECT_EQ(run(store.delete_expired("t2")), 0);
  EXPECT_EQ(run(store.delete_expired("t1")), 1);
  EXPECT_EQ(run(store.count_all_tenants()), 6);

  // A tenant whose last record goes is no tenant; clearing one leaves the other whole.
  for (const char* id : {"a", "b", "c"}) run(store.delete_(id, "t2"));
  EXPECT_EQ(run(store.tenants()), Keys{"t1"});
  EXPECT_TRUE(run(store.query({.tenant = "t2"})).empty());
  run(store.put(rec("z", "t2")));
  EXPECT_EQ(run(store.clear("t1")), 3);
  EXPECT_EQ(run(store.get("b", "t1")), nullptr);
  EXPECT_EQ(keys_of(run(store.entries_all_tenants())), Keys{"t2/z"});
  EXPECT_EQ(run(store.tenants()), Keys{"t2"});
  EXPECT_EQ(run(store.clear_all_tenants()), 1);
  EXPECT_TRUE(run(store.tenants()).empty());
}

}  // namespace
}  // namespace korvel::memory::backend
