// The archive of a record chosen from an earlier read, written from the record as stored now:
// the consolidation's retired records and the store pipeline's contradicted ones.
#pragma once

#include <functional>
#include <string>

#include "korvel/async/task.hpp"
#include "korvel/memory/pipeline/record_locks.hpp"
#include "korvel/memory/record.hpp"
#include "korvel/memory/repositories.hpp"

namespace korvel::memory::pipeline::internal {

// Holding the lock of (tenant, id) in `locks`, reads the record again and writes back that fresh
// copy as `mark` leaves it, so that a change written since the earlier read (a feedback, an
// update) is archived with the record rather than overwritten. A record no longer stored is left
// out (writing it back would revive it); a deleted one is marked but stays deleted, with its
// lifecycle. Repository errors pass through.
async::Task<void> archive_as_stored(RecordLocks& locks, MemoryReadRepository& reads,
                                    MemoryWriteRepository& writes, std::string tenant,
                                    std::string id, std::function<void(MemoryRecord&)> mark);

}  // namespace korvel::memory::pipeline::internal
