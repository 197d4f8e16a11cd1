#include "korvel/memory/pipeline/internal/archive_stored.hpp"

#include <utility>

namespace korvel::memory::pipeline::internal {

async::Task<void> archive_as_stored(RecordLocks& locks, MemoryReadRepository& reads,
                                    MemoryWriteRepository& writes, std::string tenant,
                                    std::string id, std::function<void(MemoryRecord&)> mark) {
  const RecordLocks::Held held = co_await locks.hold(tenant, id);
  const backend::RecordRef current = co_await reads.get(std::move(id), std::move(tenant));
  if (!current) co_return;
  MemoryRecord fresh = *current;
  mark(fresh);
  // A record deleted since stays deleted: it is marked archived and superseded like any other but
  // keeps the lifecycle its delete gave it, so it ends alike whichever of the two came first.
  if (current->is_deleted) fresh.lifecycle = current->lifecycle;
  co_await writes.update(std::move(fresh));
}

}  // namespace korvel::memory::pipeline::internal
