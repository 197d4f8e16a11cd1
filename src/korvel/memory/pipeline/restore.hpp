// The restore pipeline: brings one archived record back into circulation through the trust gate.
//
// The record (tenant of the context; the default tenant for the trusted in-process caller) is read
// under its lock in the shared `RecordLocks` table and checked in this order — id given, record
// found (MemoryNotFoundError), caller allowed to "restore" it (MemoryPermissionError), not a
// tombstone (ValueError), archived (ValueError naming its lifecycle) — then marked "updated", no
// longer archived, judged again by the trust gate against the lifecycle it had (it may come back
// quarantined, still a success), stamped `updated_at` (naive UTC) and written back. Answers
// ok(record, {"version"}) or a failed result.
//
//   RestorePipeline restore(writes, reads, {.trust_thresholds = {{"quarantine", 0.3}}});
//   co_await restore.execute(RestoreRequest{.memory_id = "m1"});
#pragma once

#include <memory>

#include "korvel/host/value.hpp"
#include "korvel/memory/pipeline/record_locks.hpp"
#include "korvel/memory/pipeline/registry.hpp"
#include "korvel/memory/pipeline/requests.hpp"
#include "korvel/memory/repositories.hpp"
#include "korvel/memory/tenant.hpp"

namespace korvel::memory::pipeline {

struct RestorePipelineOptions {
  std::shared_ptr<MemoryAccessPolicy> access_policy{};  // absent: the default policy
  Value trust_thresholds = nullptr;                     // null or empty: the gate is unarmed
  // Of memory records (else ValueError); absent: a handle of its own, onto the same locks.
  std::shared_ptr<RecordLocks> record_locks{};
};

class RestorePipeline : public MemoryPipeline {
 public:
  RestorePipeline(std::shared_ptr<MemoryWriteRepository> write_repo,
                  std::shared_ptr<MemoryReadRepository> read_repo,
                  RestorePipelineOptions options = {});

  MemoryOperation name() const noexcept override { return MemoryOperation::RESTORE; }
  async::Task<PipelineResult> execute(const PipelineRequest& request) override;

 private:
  async::Task<PipelineResult> restore(const RestoreRequest& request);

  std::shared_ptr<MemoryWriteRepository> write_repo_;
  std::shared_ptr<MemoryReadRepository> read_repo_;
  RestorePipelineOptions options_;
};

}  // namespace korvel::memory::pipeline
