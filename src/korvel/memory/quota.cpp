#include "korvel/memory/quota.hpp"

#include "korvel/errors/memory.hpp"

namespace korvel::memory {

async::Task<void> QuotaEnforcer::check_quota(MemoryScope scope) {
  if (scope.max_memories) {
    const std::int64_t count = co_await read_repo_->count(scope.tenant_id);
    if (count >= *scope.max_memories) {
      throw errors::MemoryQuotaError(scope.tenant_id, *scope.max_memories, count);
    }
  }
  if (scope.max_storage_bytes) {
    const auto records = co_await read_repo_->find_all(scope.tenant_id);
    std::int64_t used = 0;
    for (const auto& record : records) used += static_cast<std::int64_t>(record->content.size());
    if (used >= *scope.max_storage_bytes) {
      throw errors::MemoryQuotaError(scope.tenant_id, *scope.max_storage_bytes, used);
    }
  }
}

}  // namespace korvel::memory
