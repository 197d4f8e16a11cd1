#include "korvel/memory/pipeline/internal/archive_stored.hpp"

#include <utility>

namespace korvel::memory::pipeline::internal {

async::Task<void> archive_as_stored(RecordLocks& locks, MemoryReadRepository& reads,
                                    MemoryWriteRepository& writes, std::string tenant,
                                    std::string id, std::function<void(MemoryRecord&)> mark) {
  const RecordLocks::Held held = co_await locks.hold(tenant, id);
  const backend::RecordRef current = co_await reads.get(std::move(id), std::move(tenant));
  // A record deleted since has left the live set as its delete wrote it: archiving the tombstone
  // would change its lifecycle from DELETED.
  if (!current || current->is_deleted) co_return;
  MemoryRecord fresh = *current;
  mark(fresh);
  co_await writes.update(std::move(fresh));
}

}  // namespace korvel::memory::pipeline::internal
