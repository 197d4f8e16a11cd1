#include "korvel/memory/quota.hpp"

#include <gtest/gtest.h>

#include "korvel/async/run.hpp"
#include "korvel/errors/memory.hpp"
#include "korvel/memory/backend/in_memory.hpp"

namespace korvel::memory {
namespace {

using async::run;

TEST(QuotaEnforcer, RefusesOnceAHoldingReachesItsLimit) {
  auto store = std::make_shared<backend::InMemoryBackend>();
  auto reads = std::make_shared<MemoryReadRepository>(store);
  MemoryWriteRepository writes(store);
  run(writes.store({.id = "a", .content = "abc", .tenant = "acme"}));
  run(writes.store({.id = "b", .content = "\xc3\xa9", .tenant = "acme"}));  // two bytes
  run(writes.store({.id = "c", .content = "zzzzzzzzzz", .tenant = "other"}));
  QuotaEnforcer quota(reads);

  struct Case {
    const char* name;
    MemoryScope scope;
    const char* message;  // empty: passes
  };
  const Case cases[] = {
      {"no limits", {.tenant_id = "acme"}, ""},
      {"below count", {.tenant_id = "acme", .max_memories = 3}, ""},
      {"at count",
       {.tenant_id = "acme", .max_memories = 2},
       "Memory quota exceeded for 'acme': 2 > 2"},
      {"zero for an empty tenant",
       {.tenant_id = "new", .max_memories = 0},
       "Memory quota exceeded for 'new': 0 > 0"},
      {"bytes below", {.tenant_id = "acme", .max_storage_bytes = 6}, ""},
      {"bytes at",
       {.tenant_id = "acme", .max_storage_bytes = 5},
       "Memory quota exceeded for 'acme': 5 > 5"},
      {"count first",
       {.tenant_id = "acme", .max_memories = 1, .max_storage_bytes = 1},
       "Memory quota exceeded for 'acme': 2 > 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      run(quota.check_quota(c.scope));
      EXPECT_STREQ(c.message, "");
    } catch (const errors::MemoryQuotaError& e) {
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_EQ(e.code(), "MEMORY_QUOTA_EXCEEDED");
    }
  }
}

}  // namespace
}  // namespace korvel::memory
