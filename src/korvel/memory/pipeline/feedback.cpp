#include "korvel/memory/pipeline/feedback.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "korvel/host/enum.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/host/text.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/memory/clock.hpp"
#include "korvel/memory/pipeline/internal/record_steps.hpp"

namespace korvel::memory::pipeline {
namespace {

double importance_delta(FeedbackType type) {
  switch (type) {
    case FeedbackType::RELEVANT:
      return 0.05;
    case FeedbackType::PARTIALLY_RELEVANT:
      return 0.02;
    case FeedbackType::NOT_RELEVANT:
      return -0.05;
    case FeedbackType::INCORRECT:
    case FeedbackType::OUTDATED:
      return -0.1;
  }
  return 0.0;
}

std::string quoted(const std::optional<std::string>& text) {
  return text ? host::repr_string(*text) : host::repr(Value());
}

struct Refusal {
  std::string cause;
  std::string remedy;
};

}  // namespace

FeedbackPipeline::FeedbackPipeline(std::shared_ptr<FeedbackStore> feedback_store,
                                   std::shared_ptr<MemoryReadRepository> read_repo,
                                   std::shared_ptr<MemoryWriteRepository> write_repo,
                                   FeedbackPipelineOptions options)
    : store_(std::move(feedback_store)),
      read_repo_(std::move(read_repo)),
      write_repo_(std::move(write_repo)),
      options_(std::move(options)) {
  if (!store_) store_ = std::make_shared<InProcessFeedbackStore>();
  if (!options_.access_policy) options_.access_policy = std::make_shared<MemoryAccessPolicy>();
  options_.record_locks = RecordLocks::of_scope(std::move(options_.record_locks),
                                                LockScope::MEMORY_RECORD, "record_locks");
}

async::Task<PipelineResult> FeedbackPipeline::execute(const PipelineRequest& request) {
  try {
    co_return co_await record_feedback(internal::request_of<FeedbackRequest>(request, name()));
  } catch (const std::exception& error) {
    co_return failure_of(error);
  }
}

async::Task<PipelineResult> FeedbackPipeline::record_feedback(const FeedbackRequest& request) {
  Feedback feedback{.id = "fb_" + request.result_id + "_" + host::uuid4_hex().substr(0, 8),
                    .result_id = request.result_id,
                    .type = parse<FeedbackType>(request.feedback_type),
                    .comment = request.comment,
                    .user_id = request.context ? request.context->user_id.value_or("") : "",
                    .metadata = request.metadata.is_object() ? request.metadata : Value::object()};
  const std::string tenant =
      request.context ? request.context->tenant_id : std::string(backend::DEFAULT_TENANT);
  co_await store_->put(feedback, tenant);

  bool adjusted = false;
  if (read_repo_ && write_repo_ && request.context) {
    adjusted = co_await adjust(request, *request.context);
  }
  const std::string id = feedback.id;
  co_return PipelineResult::ok(std::move(feedback),
                               {{"feedback_id", id}, {"importance_adjusted", adjusted}});
}

async::Task<bool> FeedbackPipeline::adjust(const FeedbackRequest& request,
                                           const TenantContext& context) {
  // Held across the read and the write-back, so a concurrent feedback or consolidation of the
  // same record in this process cannot overwrite this change with a state read before it.
  RecordLocks::Held held =
      co_await options_.record_locks->hold(context.tenant_id, request.result_id);
  backend::RecordRef stored = co_await read_repo_->get(request.result_id, context.tenant_id);
  const bool permitted =
      !stored || options_.access_policy->check("feedback", stored.get(), context);
  if (stored && permitted && stored->tenant == context.tenant_id && !stored->is_deleted) {
    MemoryRecord record = *stored;
    const FeedbackType type = parse<FeedbackType>(request.feedback_type);
    record.importance_score =
        std::max(0.0, std::min(1.0, record.importance_score + importance_delta(type)));
    if (type == FeedbackType::OUTDATED) record.needs_review = true;
    record.version += 1;
    record.updated_at = memory_now();
    co_await write_repo_->update(std::move(record));
    co_return true;
  }

  Refusal refusal;
  if (stored && stored->tenant != context.tenant_id) {
    refusal = {"the backend returned a record belonging to tenant " +
                   host::repr_string(stored->tenant) + " despite being asked for " +
                   host::repr_string(context.tenant_id) + ", so it is ignoring the tenant filter",
               "That is a backend defect. The adjustment was refused rather than applied, because "
               "applying it would have been a cross-tenant write."};
  } else if (!stored) {
    refusal = {"tenant " + host::repr_string(context.tenant_id) + " holds no record with that key",
               "Check the key, or the scope the feedback was submitted through (the context's "
               "tenant_id)."};
  } else if (stored->is_deleted) {
    refusal = {"the record is deleted",
               "A tombstoned record is surfaced by no read, so adjusting it would be work nobody "
               "can observe."};
  } else {
    refusal = {"the caller " + quoted(context.user_id) +
                   " does not own that record and holds neither memory:feedback nor memory:admin",
               "The judgement itself IS recorded under the caller's own user_id and still trains "
               "their ranker; only the owner's importance score is left alone. Gating the "
               "recording instead would delete the feature \u2014 relevance feedback is normally "
               "given by someone who is not the author."};
  }
  const std::string kept = store_->persists()
                               ? "the judgement is stored"
                               : "the judgement was kept only in this process, because this "
                                 "backend cannot persist feedback";
  logging::get_named_logger("korvel.memory.pipeline.feedback")
      ->warning(host::percent_format(
          "feedback %r recorded for key %r, but %s \u2014 %s and the importance adjustment it "
          "promises did NOT happen. %s",
          {Value(request.feedback_type), Value(request.result_id), Value(refusal.cause),
           Value(kept), Value(refusal.remedy)}));
  co_return false;
}

}  // namespace korvel::memory::pipeline
