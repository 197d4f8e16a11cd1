// The archive pipeline: takes one stored record out of circulation without deleting it.
//
// The record (tenant of the context; the default tenant for the trusted in-process caller) is read
// under its lock in the shared `RecordLocks` table, checked in this order — id given, record found
// (MemoryNotFoundError), caller allowed to "archive" it (MemoryPermissionError), not a tombstone
// (ValueError) — then marked archived (`archived_at`, then `updated_at`, naive UTC) and written
// back. Its version, review flag and trust standing are left alone. Answers ok(record,
// {"version"}) or a failed result.
//
//   ArchivePipeline archive(writes, reads, {.record_locks = locks});
//   co_await archive.execute(ArchiveRequest{.memory_id = "m1", .context = caller});
#pragma once

#include <memory>

#include "korvel/host/value.hpp"
#include "korvel/memory/pipeline/record_locks.hpp"
#include "korvel/memory/pipeline/registry.hpp"
#include "korvel/memory/pipeline/requests.hpp"
#include "korvel/memory/repositories.hpp"
#include "korvel/memory/tenant.hpp"

namespace korvel::memory::pipeline {

struct ArchivePipelineOptions {
  std::shared_ptr<MemoryAccessPolicy> access_policy{};  // absent: the default policy
  // Of memory records (else ValueError); absent: a handle of its own, onto the same locks.
  std::shared_ptr<RecordLocks> record_locks{};
};

class ArchivePipeline : public MemoryPipeline {
 public:
  ArchivePipeline(std::shared_ptr<MemoryWriteRepository> write_repo,
                  std::shared_ptr<MemoryReadRepository> read_repo,
                  ArchivePipelineOptions options = {});

  MemoryOperation name() const noexcept override { return MemoryOperation::ARCHIVE; }
  async::Task<PipelineResult> execute(const PipelineRequest& request) override;

 private:
  async::Task<PipelineResult> archive(const ArchiveRequest& request);

  std::shared_ptr<MemoryWriteRepository> write_repo_;
  std::shared_ptr<MemoryReadRepository> read_repo_;
  ArchivePipelineOptions options_;
};

}  // namespace korvel::memory::pipeline
