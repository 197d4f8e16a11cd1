#include "korvel/memory/audit.hpp"

#include "korvel/memory/clock.hpp"

namespace korvel::memory {

Value MemoryAuditReport::to_dict() const {
  return Value{{"tenant", tenant},
               {"total", total},
               {"stale", stale_ids.size()},
               {"low_trust", low_trust_ids.size()},
               {"disputed", disputed_ids.size()},
               {"quarantined", quarantined_ids.size()},
               {"needs_review", needs_review_ids.size()},
               {"stale_ids", stale_ids},
               {"low_trust_ids", low_trust_ids},
               {"disputed_ids", disputed_ids},
               {"quarantined_ids", quarantined_ids},
               {"needs_review_ids", needs_review_ids}};
}

async::Task<MemoryAuditReport> MemoryAuditor::audit(std::string tenant, AuditOptions options) {
  const auto records = co_await read_repo_->find_all(tenant);
  MemoryAuditReport report{.tenant = std::move(tenant)};
  const auto boundary =
      utc_instant(memory_now().minus_ms(static_cast<double>(options.stale_days) * 86'400'000.0));
  for (const auto& r : records) {
    if (r->is_deleted) continue;
    ++report.total;
    if (utc_instant(r->updated_at) < boundary) report.stale_ids.push_back(r->id);
    if (r->confidence_score < options.low_trust_threshold) report.low_trust_ids.push_back(r->id);
    if (r->is_disputed) report.disputed_ids.push_back(r->id);
    if (r->lifecycle == LifecycleState::QUARANTINED) report.quarantined_ids.push_back(r->id);
    if (r->needs_review) report.needs_review_ids.push_back(r->id);
  }
  co_return report;
}

}  // namespace korvel::memory
