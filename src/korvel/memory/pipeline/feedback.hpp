// The feedback pipeline: records a relevance judgement and moves the judged record's importance.
//
// The judgement ("relevant" +0.05, "partially_relevant" +0.02, "not_relevant" -0.05, "incorrect"
// and "outdated" -0.1, the latter also flagging the record for review) is always stored first,
// under the context's tenant ("default" without a context) and the caller's user id. The
// importance of the judged record is then adjusted, under the record's lock and clamped to
// [0, 1], only when the record exists in the caller's tenant, is not deleted and the caller owns
// it or holds "memory:feedback" or "memory:admin"; every refusal is explained in one warning on
// "korvel.memory.pipeline.feedback" and the result is still a success. Without a context or
// without both repositories nothing is adjusted.
//
//   FeedbackPipeline feedback(store, reads, writes, {.record_locks = locks});
//   auto result = co_await feedback.execute(FeedbackRequest{.result_id = "m1", .context = caller});
//   result.metadata["importance_adjusted"];   // true when the record's importance moved
#pragma once

#include <memory>

#include "korvel/memory/pipeline/feedback_store.hpp"
#include "korvel/memory/pipeline/record_locks.hpp"
#include "korvel/memory/pipeline/registry.hpp"
#include "korvel/memory/pipeline/requests.hpp"
#include "korvel/memory/repositories.hpp"
#include "korvel/memory/tenant.hpp"

namespace korvel::memory::pipeline {

struct FeedbackPipelineOptions {
  std::shared_ptr<MemoryAccessPolicy> access_policy{};  // absent: the default policy
  // Of memory records (else ValueError); absent: a handle of its own, onto the same locks.
  std::shared_ptr<RecordLocks> record_locks{};
};

class FeedbackPipeline : public MemoryPipeline {
 public:
  // Absent store: an `InProcessFeedbackStore` of this pipeline's own.
  explicit FeedbackPipeline(std::shared_ptr<FeedbackStore> feedback_store = nullptr,
                            std::shared_ptr<MemoryReadRepository> read_repo = nullptr,
                            std::shared_ptr<MemoryWriteRepository> write_repo = nullptr,
                            FeedbackPipelineOptions options = {});

  MemoryOperation name() const noexcept override { return MemoryOperation::FEEDBACK; }
  // Ok with the stored `Feedback` and the metadata "feedback_id" and "importance_adjusted", or a
  // failed result (an unknown feedback type fails before anything is stored).
  async::Task<PipelineResult> execute(const PipelineRequest& request) override;

 private:
  async::Task<PipelineResult> record_feedback(const FeedbackRequest& request);
  // Adjusts the judged record under its lock; false (after a warning) when refused.
  async::Task<bool> adjust(const FeedbackRequest& request, const TenantContext& context);

  std::shared_ptr<FeedbackStore> store_;
  std::shared_ptr<MemoryReadRepository> read_repo_;
  std::shared_ptr<MemoryWriteRepository> write_repo_;
  FeedbackPipelineOptions options_;
};

}  // namespace korvel::memory::pipeline
