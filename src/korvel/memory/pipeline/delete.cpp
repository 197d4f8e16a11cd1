#include "korvel/memory/pipeline/delete.hpp"

#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/memory/clock.hpp"
#include "korvel/memory/pipeline/internal/record_steps.hpp"

namespace korvel::memory::pipeline {

DeletePipeline::DeletePipeline(std::shared_ptr<MemoryWriteRepository> write_repo,
                               std::shared_ptr<MemoryReadRepository> read_repo,
                               DeletePipelineOptions options)
    : write_repo_(std::move(write_repo)),
      read_repo_(std::move(read_repo)),
      options_(std::move(options)) {
  if (!options_.access_policy) options_.access_policy = std::make_shared<MemoryAccessPolicy>();
  options_.record_locks = RecordLocks::of_scope(std::move(options_.record_locks),
                                                LockScope::MEMORY_RECORD, "record_locks");
}

async::Task<PipelineResult> DeletePipeline::execute(const PipelineRequest& request) {
  try {
    co_return co_await delete_(internal::request_of<DeleteRequest>(request, name()));
  } catch (const std::exception& error) {
    co_return failure_of(error);
  }
}

async::Task<PipelineResult> DeletePipeline::delete_(const DeleteRequest& request) {
  internal::require_memory_id(request.memory_id);
  const std::string tenant = internal::tenant_of(request.context);
  std::string record_tenant;
  {
    RecordLocks::Held held = co_await options_.record_locks->hold(tenant, request.memory_id);
    RecordPtr record = co_await internal::fetch_record(*read_repo_, request.memory_id, tenant);
    internal::require_permission(*options_.access_policy, name(), *record, request.context,
                                 request.memory_id);
    record->lifecycle = LifecycleState::DELETED;
    record->is_deleted = true;
    record->deleted_at = memory_now();
    record->updated_at = memory_now();
    co_await write_repo_->update(*record);
    record_tenant = record->tenant;
  }
  try {
    co_await prune_graph_edges(request.memory_id, record_tenant);
  } catch (const std::exception& error) {
    logging::get_named_logger("korvel.memory.pipeline.delete")
        ->error(host::percent_format(
            "the deleted record %r of tenant %r keeps edges in the memory graph: %s: %s",
            {Value(request.memory_id), Value(record_tenant), Value(host::class_name_of(error)),
             Value(error.what())}));
  }
  co_return PipelineResult::ok();
}

async::Task<void> DeletePipeline::prune_graph_edges(std::string memory_id, std::string tenant) {
  if (!options_.graph) co_return;
  Value edges = co_await options_.graph->get_relationships(memory_id, "both", tenant);
  for (const Value& edge : edges) {
    options_.graph->delete_relationship(edge.at("source").get<std::string>(),
                                        edge.at("target").get<std::string>(),
                                        edge.at("relationship").get<std::string>(), tenant);
  }
}

}  // namespace korvel::memory::pipeline
