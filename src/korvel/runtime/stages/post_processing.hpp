// Last stage: lets the continuation run, then fills the result's data from the execution output
// (when it has none) and stamps "request_id", "trace_id" and "capability_type" into its metadata.
//
//   executor.add_stage(std::make_shared<PostProcessingStage>());
#pragma once

#include "korvel/runtime/stages/base.hpp"

namespace korvel::runtime {

class PostProcessingStage : public Stage {
 public:
  std::string name() const override { return "post_processing"; }
  std::int64_t priority() const override { return 80; }
  async::Task<StageResult> execute(RuntimeContext& context, NextStage next_stage) override;
};

}  // namespace korvel::runtime
