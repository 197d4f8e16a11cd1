#include "korvel/memory/audit.hpp"

#include <gtest/gtest.h>

#include "korvel/async/run.hpp"
#include "korvel/memory/backend/in_memory.hpp"
#include "support/manual_clock.hpp"

namespace korvel::memory {
namespace {

TEST(MemoryAuditor, SortsLiveRecordsIntoItsLists) {
  korvel::test_support::ManualWallClock clock{host::Timestamp::utc(2024, 5, 1)};
  const auto now = host::Timestamp::naive(2024, 5, 1);
  auto store = std::make_shared<backend::InMemoryBackend>();
  MemoryWriteRepository writes(store);
  auto put = [&](MemoryRecord r) {
    r.tenant = "acme";
    r.confidence_score = r.confidence_score == 0.0 ? 0.9 : r.confidence_score;
    if (r.updated_at == host::Timestamp()) r.updated_at = now;
    async::run(writes.store(std::move(r)));
  };
  put({.id = "fine"});
  put({.id = "old", .updated_at = now.minus_ms(91 * 86'400'000.0)});
  put({.id = "edge", .updated_at = now.minus_ms(90 * 86'400'000.0)});
  put({.id = "shaky", .confidence_score = 0.4});
  put({.id = "fought",
       .is_disputed = true,
       .lifecycle = LifecycleState::QUARANTINED,
       .needs_review = true});
  put({.id = "gone", .is_disputed = true, .is_deleted = true});

  MemoryAuditor auditor(std::make_shared<MemoryReadRepository>(store));
  const auto report = async::run(auditor.audit("acme"));
  EXPECT_EQ(report.to_dict(), (Value{{"tenant", "acme"},
                                     {"total", 5},
                                     {"stale", 1},
                                     {"low_trust", 1},
                                     {"disputed", 1},
                                     {"quarantined", 1},
                                     {"needs_review", 1},
                                     {"stale_ids", {"old"}},
                                     {"low_trust_ids", {"shaky"}},
                                     {"disputed_ids", {"fought"}},
                                     {"quarantined_ids", {"fought"}},
                                     {"needs_review_ids", {"fought"}}}));
  EXPECT_EQ(async::run(auditor.audit("acme", {.stale_days = 1, .low_trust_threshold = 0.95}))
                .low_trust_ids.size(),
            5u);
}

}  // namespace
}  // namespace korvel::memory
