// The delete pipeline: turns one stored record into a tombstone and prunes its graph edges.
//
// Deletion is soft: the record (tenant of the context; the default tenant for the trusted
// in-process caller) is read under its lock in the shared `RecordLocks` table, checked — id given,
// record found (MemoryNotFoundError), caller allowed to "delete" it (MemoryPermissionError) —
// marked deleted (`deleted_at`, then `updated_at`) and written back whole. Then every edge of the
// record leaves the memory graph of the record's tenant. A graph failure after the tombstone is
// written is logged and the result stays a success: the graph is a derived index, and the caller
// must not retry a deletion that happened. Answers ok() with no data, or a failed result.
//
// Times are naive UTC, like every other time the memory pipelines stamp, so a record never holds
// an aware and a naive time that cannot be ordered against each other.
//
//   DeletePipeline remove(writes, reads, {.graph = graph, .record_locks = locks});
//   co_await remove.execute(DeleteRequest{.memory_id = "m1", .context = caller});
#pragma once

#include <memory>

#include "korvel/memory/graph.hpp"
#include "korvel/memory/pipeline/record_locks.hpp"
#include "korvel/memory/pipeline/registry.hpp"
#include "korvel/memory/pipeline/requests.hpp"
#include "korvel/memory/repositories.hpp"
#include "korvel/memory/tenant.hpp"

namespace korvel::memory::pipeline {

struct DeletePipelineOptions {
  std::shared_ptr<MemoryAccessPolicy> access_policy{};  // absent: the default policy
  std::shared_ptr<MemoryGraph> graph{};                 // absent: no pruning
  // Of memory records (else ValueError); absent: a handle of its own, onto the same locks.
  std::shared_ptr<RecordLocks> record_locks{};
};

class DeletePipeline : public MemoryPipeline {
 public:
  DeletePipeline(std::shared_ptr<MemoryWriteRepository> write_repo,
                 std::shared_ptr<MemoryReadRepository> read_repo,
                 DeletePipelineOptions options = {});

  MemoryOperation name() const noexcept override { return MemoryOperation::DELETE; }
  async::Task<PipelineResult> execute(const PipelineRequest& request) override;

 private:
  async::Task<PipelineResult> delete_(const DeleteRequest& request);
  async::Task<void> prune_graph_edges(std::string memory_id, std::string tenant);

  std::shared_ptr<MemoryWriteRepository> write_repo_;
  std::shared_ptr<MemoryReadRepository> read_repo_;
  DeletePipelineOptions options_;
};

}  // namespace korvel::memory::pipeline
