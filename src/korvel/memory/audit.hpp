// Which of a tenant's records deserve attention: stale, low-trust, disputed, quarantined or
// waiting for review. Reads only.
//
//   MemoryAuditor auditor(reads);
//   MemoryAuditReport report = co_await auditor.audit("acme", {.stale_days = 30});
//   log(report.to_dict());   // {"tenant": "acme", "total": 12, "stale": 3, ...}
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korvel/host/not_null.hpp"
#include "korvel/host/value.hpp"
#include "korvel/memory/repositories.hpp"

namespace korvel::memory {

struct MemoryAuditReport {
  std::string tenant{};
  std::int64_t total = 0;  // the tenant's records that are not deleted
  std::vector<std::string> stale_ids{};
  std::vector<std::string> low_trust_ids{};
  std::vector<std::string> disputed_ids{};
  std::vector<std::string> quarantined_ids{};
  std::vector<std::string> needs_review_ids{};

  // "tenant", "total", the five counts ("stale", "low_trust", "disputed", "quarantined",
  // "needs_review"), then the five id lists.
  Value to_dict() const;
};

struct AuditOptions {
  std::int64_t stale_days = 90;      // not updated for longer than this
  double low_trust_threshold = 0.5;  // confidence strictly below this
};

class MemoryAuditor {
 public:
  // TypeError for a null `read_repo`.
  explicit MemoryAuditor(std::shared_ptr<MemoryReadRepository> read_repo)
      : read_repo_(host::not_null(std::move(read_repo), "read_repo")) {}

  // The report of `tenant`'s live, undeleted records, each list in repository order.
  async::Task<MemoryAuditReport> audit(std::string tenant, AuditOptions options = {});

 private:
  std::shared_ptr<MemoryReadRepository> read_repo_;
};

}  // namespace korvel::memory
