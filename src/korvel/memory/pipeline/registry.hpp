// The memory operations, the contract every memory pipeline keeps, and the registry that maps
// each operation to its pipeline.
//
// A pipeline receives the request of its own operation and answers a `PipelineResult`; it never
// raises an ordinary error (failures come back as failed results, see `failure_of`), while a
// cancellation passes through. The composition root registers one pipeline per operation, in
// the order of `MemoryOperation`; the memory runtime looks them up and awaits `execute` at once.
//
//   PipelineRegistry registry;
//   registry.register_(MemoryOperation::STORE, store_pipeline);
//   if (auto pipeline = registry.get(MemoryOperation::STORE))
//     PipelineResult result = co_await pipeline->execute(StoreRequest{.record = record});
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <boost/describe/enum.hpp>

#include "korvel/async/task.hpp"
#include "korvel/host/enum.hpp"
#include "korvel/memory/pipeline/results.hpp"

namespace korvel::memory::pipeline {

enum class MemoryOperation {
  STORE,
  SEARCH,
  UPDATE,
  DELETE,
  ARCHIVE,
  RESTORE,
  FEEDBACK,
  CONSOLIDATE,
  NAVIGATE,
};
BOOST_DESCRIBE_ENUM(MemoryOperation, STORE, SEARCH, UPDATE, DELETE, ARCHIVE, RESTORE, FEEDBACK,
                    CONSOLIDATE, NAVIGATE)

// "memory:" followed by the operation's text value: the permission a write pipeline names when
// the access policy refuses the caller.
std::string permission_for(MemoryOperation operation);

class PipelineRequest;

class MemoryPipeline {
 public:
  virtual ~MemoryPipeline() = default;

  // The operation this pipeline carries out; always the same.
  virtual MemoryOperation name() const noexcept = 0;

  // Carries out one request of this pipeline's operation. A request of another operation answers
  // a failed result with code "TypeError". The request is taken by reference: every caller awaits
  // the returned task at once, while the request lives.
  virtual async::Task<PipelineResult> execute(const PipelineRequest& request) = 0;
};

// At most one pipeline per operation, listed in the order of first registration. Filled once by
// the composition root, read afterwards.
class PipelineRegistry {
 public:
  // Files `pipeline` under `operation` (not under its `name()`); a second registration replaces
  // the first and keeps its position.
  void register_(MemoryOperation operation, std::shared_ptr<MemoryPipeline> pipeline);
  // The pipeline filed under `operation`, or null.
  std::shared_ptr<MemoryPipeline> get(MemoryOperation operation) const;
  bool has(MemoryOperation operation) const;
  // The operations that have a pipeline, in order of first registration; a new list each call.
  std::vector<MemoryOperation> list() const { return order_; }

 private:
  std::array<std::shared_ptr<MemoryPipeline>, 9> pipelines_{};
  std::vector<MemoryOperation> order_;
};

}  // namespace korvel::memory::pipeline
