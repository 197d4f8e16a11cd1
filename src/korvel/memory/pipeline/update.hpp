// The update pipeline: replaces a stored record with a new state the caller supplies.
//
// In order: the record is marked "updated", masked, validated and matched with the caller's
// tenant; then, under the record's lock in the shared `RecordLocks` table, the stored version is
// read (in the context's tenant, or the record's own tenant for the trusted in-process caller),
// the caller's right to change it is checked, its version compared with `expected_version` and
// its `is_archived` and `is_deleted` with the new state's (MemoryConflictError when either
// differs: archiving, restoring and deleting keep the version, so a state read before one of them
// shows only there; those changes have pipelines of their own), the record rescored, gated and
// re-embedded when its content changed, the stored version kept as an archived snapshot
// "<id>@v<version>", and the new state written pointing to it through `previous_version`. When
// the caller's `version` is not above the stored one the new state is written with the stored
// version + 1, so no snapshot ever replaces an earlier one. The request's record object is the
// result's data, with its "version".
//
// The snapshot and the new state are written as one landing (async/landing.hpp), under the lock: a
// caller cancelled meanwhile gets CancelledError once both have landed, within the landing's
// bound. The lock makes two overlapping updates of one record in this process run one
// after the other, so both cannot pass the version check; other processes sharing the backend
// still race.
//
//   UpdatePipeline update(writes, reads, std::make_shared<IntelligenceEngine>(),
//                         {.record_locks = locks});
//   co_await update.execute(UpdateRequest{.record = changed, .expected_version = 3});
#pragma once

#include <memory>

#include "korvel/embedding/base.hpp"
#include "korvel/host/value.hpp"
#include "korvel/memory/intelligence.hpp"
#include "korvel/memory/pii.hpp"
#include "korvel/memory/pipeline/record_locks.hpp"
#include "korvel/memory/pipeline/registry.hpp"
#include "korvel/memory/pipeline/requests.hpp"
#include "korvel/memory/repositories.hpp"
#include "korvel/memory/tenant.hpp"

namespace korvel::memory::pipeline {

struct UpdatePipelineOptions {
  std::shared_ptr<PIIDetector> pii{};                        // absent: no masking
  std::shared_ptr<MemoryAccessPolicy> access_policy{};       // absent: the default policy
  Value trust_thresholds = nullptr;                          // null or empty: the gate is unarmed
  std::shared_ptr<embedding::EmbeddingProvider> embedder{};  // absent: no re-embedding
  // Of memory records (else ValueError); absent: a handle of its own, onto the same locks.
  std::shared_ptr<RecordLocks> record_locks{};
};

class UpdatePipeline : public MemoryPipeline {
 public:
  UpdatePipeline(std::shared_ptr<MemoryWriteRepository> write_repo,
                 std::shared_ptr<MemoryReadRepository> read_repo,
                 std::shared_ptr<RecordIntelligence> intelligence,
                 UpdatePipelineOptions options = {});

  MemoryOperation name() const noexcept override { return MemoryOperation::UPDATE; }
  // Takes an UpdateRequest; answers ok(record, {"version"}) or a failed result.
  async::Task<PipelineResult> execute(const PipelineRequest& request) override;

 private:
  async::Task<PipelineResult> update(const UpdateRequest& request);
  async::Task<void> embed(MemoryRecord& record, const MemoryRecord* existing);

  std::shared_ptr<MemoryWriteRepository> write_repo_;
  std::shared_ptr<MemoryReadRepository> read_repo_;
  std::shared_ptr<RecordIntelligence> intelligence_;
  UpdatePipelineOptions options_;
};

}  // namespace korvel::memory::pipeline
