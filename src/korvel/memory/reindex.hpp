// Re-embeds the live records of a tenant with the current embedder and stores the vectors.
//
// By default only records without a vector are embedded; with `only_missing` false every live
// record is (after the embedder changed). All texts go to the embedder in one call. A vector
// computed from a text that is no longer the record's content is never stored: such records
// keep their previous vector and a warning asks for another run; empty or all-zero vectors are
// skipped with a warning too.
//
// Each record is read again and written with its vector under its memory-record lock (see
// `RecordLocks`), the lock the store, update, feedback, archive, restore, delete and consolidation
// pipelines take on the loop, whichever handle each was given: a change they make to the record
// in this process is never overwritten by the state read before it. Other processes sharing the
// backend are not covered.
//
//   EmbeddingReindexer reindexer(reads, writes, embedder);
//   std::int64_t written = co_await reindexer.reindex("acme", {.only_missing = false});
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "korvel/async/task.hpp"
#include "korvel/embedding/base.hpp"
#include "korvel/host/not_null.hpp"
#include "korvel/memory/pipeline/record_locks.hpp"
#include "korvel/memory/repositories.hpp"

namespace korvel::memory {

struct ReindexOptions {
  bool only_missing = true;  // skip records that already have a vector
};

class EmbeddingReindexer {
 public:
  // TypeError when any of the first three is null; ValueError when `record_locks` is not of
  // memory records (absent: a handle of the reindexer's own, onto the same locks).
  EmbeddingReindexer(std::shared_ptr<MemoryReadRepository> read_repo,
                     std::shared_ptr<MemoryWriteRepository> write_repo,
                     std::shared_ptr<embedding::EmbeddingProvider> embedder,
                     std::shared_ptr<pipeline::RecordLocks> record_locks = nullptr)
      : read_repo_(host::not_null(std::move(read_repo), "read_repo")),
        write_repo_(host::not_null(std::move(write_repo), "write_repo")),
        embedder_(host::not_null(std::move(embedder), "embedder")),
        record_locks_(pipeline::RecordLocks::of_scope(
            std::move(record_locks), pipeline::LockScope::MEMORY_RECORD, "record_locks")) {}

  // The number of records stored with a new vector. RuntimeError, with nothing written, when the
  // embedder answers a different number of vectors than it was given texts; errors of the
  // repositories and the embedder pass through (records stored before stay stored).
  async::Task<std::int64_t> reindex(std::string tenant, ReindexOptions options = {});

 private:
  std::shared_ptr<MemoryReadRepository> read_repo_;
  std::shared_ptr<MemoryWriteRepository> write_repo_;
  std::shared_ptr<embedding::EmbeddingProvider> embedder_;
  std::shared_ptr<pipeline::RecordLocks> record_locks_;
};

}  // namespace korvel::memory
