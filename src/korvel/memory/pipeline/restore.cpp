#include "korvel/memory/pipeline/restore.hpp"

#include <utility>

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/memory/clock.hpp"
#include "korvel/memory/pipeline/internal/record_steps.hpp"
#include "korvel/memory/trust.hpp"

namespace korvel::memory::pipeline {

RestorePipeline::RestorePipeline(std::shared_ptr<MemoryWriteRepository> write_repo,
                                 std::shared_ptr<MemoryReadRepository> read_repo,
                                 RestorePipelineOptions options)
    : write_repo_(std::move(write_repo)),
      read_repo_(std::move(read_repo)),
      options_(std::move(options)) {
  if (!options_.access_policy) options_.access_policy = std::make_shared<MemoryAccessPolicy>();
  options_.record_locks = RecordLocks::of_scope(std::move(options_.record_locks),
                                                LockScope::MEMORY_RECORD, "record_locks");
  if (!options_.trust_thresholds.is_object() || options_.trust_thresholds.empty()) {
    options_.trust_thresholds = Value::object();
  }
}

async::Task<PipelineResult> RestorePipeline::execute(const PipelineRequest& request) {
  try {
    co_return co_await restore(internal::request_of<RestoreRequest>(request, name()));
  } catch (const std::exception& error) {
    co_return failure_of(error);
  }
}

async::Task<PipelineResult> RestorePipeline::restore(const RestoreRequest& request) {
  internal::require_memory_id(request.memory_id);
  const std::string tenant = internal::tenant_of(request.context);
  RecordLocks::Held held = co_await options_.record_locks->hold(tenant, request.memory_id);
  RecordPtr record = co_await internal::fetch_record(*read_repo_, request.memory_id, tenant);
  internal::require_permission(*options_.access_policy, name(), *record, request.context,
                               request.memory_id);
  const std::string quoted_id = host::repr_string(request.memory_id);
  if (record->is_deleted) {
    throw ValueError(fmt::format(
        "memory {} is deleted; restoring a tombstone reported success, resurfaced nothing, and "
        "cleared `is_archived` on the way \u2014 leaving no public route to the content at all",
        quoted_id));
  }
  const LifecycleState previous = record->lifecycle;
  if (!record->is_archived) {
    throw ValueError(fmt::format(
        "memory {} is not archived, so there is nothing to restore (lifecycle={}, is_deleted={})",
        quoted_id, to_string(previous), record->is_deleted ? "True" : "False"));
  }
  record->lifecycle = LifecycleState::UPDATED;
  record->is_archived = false;
  record->archived_at.reset();
  apply_trust_gate(*record, options_.trust_thresholds, previous);
  record->updated_at = memory_now();
  co_await write_repo_->update(*record);
  co_return PipelineResult::ok(record, {{"version", record->version}});
}

}  // namespace korvel::memory::pipeline
