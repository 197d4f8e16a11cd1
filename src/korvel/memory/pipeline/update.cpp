#include "korvel/memory/pipeline/update.hpp"

#include <string>
#include <utility>

#include "korvel/async/landing.hpp"
#include "korvel/errors/memory.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/memory/clock.hpp"
#include "korvel/memory/pipeline/internal/record_steps.hpp"
#include "korvel/memory/trust.hpp"

namespace korvel::memory::pipeline {

namespace {

// Keeps `existing` as an archived snapshot "<id>@v<version>" that `superseded_by` replaces;
// answers the snapshot's id.
async::Task<std::string> store_snapshot(std::shared_ptr<MemoryWriteRepository> writes,
                                        backend::RecordRef existing, std::string superseded_by) {
  MemoryRecord copy = *existing;
  copy.id = existing->id + "@v" + std::to_string(existing->version);
  Value metadata = existing->metadata.is_object() ? existing->metadata : Value::object();
  metadata["superseded_by"] = std::move(superseded_by);
  copy.metadata = std::move(metadata);
  copy.lifecycle = LifecycleState::ARCHIVED;
  copy.is_archived = true;
  copy.archived_at = memory_now();
  std::string id = copy.id;
  co_await writes->store(std::move(copy));
  co_return id;
}

// Whether `record` is archived and deleted as `stored` is. Archiving, restoring and deleting keep
// the version, so a state that differs here was read before one of them (or would archive,
// restore or delete through an update): writing it would undo that change.
bool same_standing(const MemoryRecord& record, const MemoryRecord& stored) {
  return record.is_archived == stored.is_archived && record.is_deleted == stored.is_deleted;
}

// The snapshot of the stored version (when there is one), then the new state pointing to it: one
// landing, under the record's lock its caller holds, so a cut never leaves a version archived as
// replaced while the record stays as it was.
async::Task<void> replace_version(std::shared_ptr<MemoryWriteRepository> writes,
                                  backend::RecordRef existing, RecordPtr record) {
  if (existing) {
    record->previous_version = co_await store_snapshot(writes, std::move(existing), record->id);
  }
  co_await writes->update(*record);
}

}  // namespace

UpdatePipeline::UpdatePipeline(std::shared_ptr<MemoryWriteRepository> write_repo,
                               std::shared_ptr<MemoryReadRepository> read_repo,
                               std::shared_ptr<RecordIntelligence> intelligence,
                               UpdatePipelineOptions options)
    : write_repo_(std::move(write_repo)),
      read_repo_(std::move(read_repo)),
      intelligence_(std::move(intelligence)),
      options_(std::move(options)) {
  if (!options_.access_policy) options_.access_policy = std::make_shared<MemoryAccessPolicy>();
  options_.record_locks = RecordLocks::of_scope(std::move(options_.record_locks),
                                                LockScope::MEMORY_RECORD, "record_locks");
  if (!options_.trust_thresholds.is_object() || options_.trust_thresholds.empty()) {
    options_.trust_thresholds = Value::object();
  }
}

async::Task<PipelineResult> UpdatePipeline::execute(const PipelineRequest& request) {
  try {
    co_return co_await update(internal::request_of<UpdateRequest>(request, name()));
  } catch (const std::exception& error) {
    co_return failure_of(error);
  }
}

async::Task<PipelineResult> UpdatePipeline::update(const UpdateRequest& request) {
  if (!request.record) throw ValueError("UpdateRequest.record is required");
  RecordPtr record = request.record;
  record->lifecycle = LifecycleState::UPDATED;
  if (options_.pii) mask_record_text(*record, *options_.pii);
  internal::validate_record(*record);
  internal::check_tenant_match(*record, request.context, "update");

  // After the tenant match the context's tenant and the record's are one.
  RecordLocks::Held held = co_await options_.record_locks->hold(record->tenant, record->id);
  backend::RecordRef existing = co_await read_repo_->get(record->id, record->tenant);
  if (existing) {
    internal::require_permission(*options_.access_policy, MemoryOperation::UPDATE, *existing,
                                 request.context, record->id);
    if (existing->version != request.expected_version || !same_standing(*record, *existing)) {
      throw errors::MemoryConflictError(record->id);
    }
  }

  internal::rescore(*record, *intelligence_);
  report_supplied_stamp(
      *record, gate_is_armed(options_.trust_thresholds),
      {.previous_metadata = existing ? std::optional<Value>(existing->metadata) : std::nullopt,
       .route = "update()"});
  apply_trust_gate(*record, options_.trust_thresholds,
                   existing ? std::optional(existing->lifecycle) : std::nullopt);
  co_await embed(*record, existing.get());

  if (existing && record->version <= existing->version) record->version = existing->version + 1;
  async::Landing landing;
  co_await landing.run(replace_version(write_repo_, std::move(existing), record));
  co_return PipelineResult::ok(record, {{"version", record->version}});
}

async::Task<void> UpdatePipeline::embed(MemoryRecord& record, const MemoryRecord* existing) {
  const auto& embedder = options_.embedder;
  if (!embedder) co_return;
  if (existing && existing->content == record.content) co_return;
  // A vector of the caller's own stays; one merely carried over from the stored state does not.
  if (record.embedding && (!existing || record.embedding != existing->embedding)) co_return;
  if (internal::awaits_corpus_fit(*embedder)) {
    record.embedding.reset();
    co_return;
  }
  std::vector<double> vector = co_await embedder->embed(record.content);
  if (internal::is_degenerate(vector)) {
    record.embedding.reset();
  } else {
    record.embedding = std::move(vector);
  }
}

}  // namespace korvel::memory::pipeline
