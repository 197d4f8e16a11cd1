#include "korvel/memory/pipeline/archive.hpp"

#include <utility>

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/memory/clock.hpp"
#include "korvel/memory/pipeline/internal/record_steps.hpp"

namespace korvel::memory::pipeline {

ArchivePipeline::ArchivePipeline(std::shared_ptr<MemoryWriteRepository> write_repo,
                                 std::shared_ptr<MemoryReadRepository> read_repo,
                                 ArchivePipelineOptions options)
    : write_repo_(std::move(write_repo)),
      read_repo_(std::move(read_repo)),
      options_(std::move(options)) {
  if (!options_.access_policy) options_.access_policy = std::make_shared<MemoryAccessPolicy>();
  options_.record_locks = RecordLocks::of_scope(std::move(options_.record_locks),
                                                LockScope::MEMORY_RECORD, "record_locks");
}

async::Task<PipelineResult> ArchivePipeline::execute(const PipelineRequest& request) {
  try {
    co_return co_await archive(internal::request_of<ArchiveRequest>(request, name()));
  } catch (const std::exception& error) {
    co_return failure_of(error);
  }
}

async::Task<PipelineResult> ArchivePipeline::archive(const ArchiveRequest& request) {
  internal::require_memory_id(request.memory_id);
  const std::string tenant = internal::tenant_of(request.context);
  RecordLocks::Held held = co_await options_.record_locks->hold(tenant, request.memory_id);
  RecordPtr record = co_await internal::fetch_record(*read_repo_, request.memory_id, tenant);
  internal::require_permission(*options_.access_policy, name(), *record, request.context,
                               request.memory_id);
  if (record->is_deleted) {
    throw ValueError(fmt::format(
        "memory {} is deleted; archiving a tombstone retires a record no read can surface anyway",
        host::repr_string(request.memory_id)));
  }
  record->lifecycle = LifecycleState::ARCHIVED;
  record->is_archived = true;
  record->archived_at = memory_now();
  record->updated_at = memory_now();
  co_await write_repo_->update(*record);
  co_return PipelineResult::ok(record, {{"version", record->version}});
}

}  // namespace korvel::memory::pipeline
