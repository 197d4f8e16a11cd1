// Refusing a write into a tenant that already holds what its scope allows.
//
// Counts the tenant's records (and, when a byte limit is set, the UTF-8 bytes of their content)
// before a write; nothing is reserved between the check and the write.
//
//   QuotaEnforcer quota(reads);
//   co_await quota.check_quota({.tenant_id = "acme", .max_memories = 1000});  // MemoryQuotaError
#pragma once

#include <memory>

#include "korvel/host/not_null.hpp"
#include "korvel/memory/contracts.hpp"
#include "korvel/memory/repositories.hpp"

namespace korvel::memory {

class QuotaEnforcer {
 public:
  // TypeError for a null `read_repo`.
  explicit QuotaEnforcer(std::shared_ptr<MemoryReadRepository> read_repo)
      : read_repo_(host::not_null(std::move(read_repo), "read_repo")) {}

  // Returns when the tenant is below both limits of `scope` (absent limits impose nothing);
  // raises MemoryQuotaError when its record count, or else its content bytes, already reach one.
  async::Task<void> check_quota(MemoryScope scope);

 private:
  std::shared_ptr<MemoryReadRepository> read_repo_;
};

}  // namespace korvel::memory
