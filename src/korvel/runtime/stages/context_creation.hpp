// Second stage: fills the run's missing identifiers (request id, trace id, and the pipeline id
// "pipe-{request_id}"), then passes the request on.
//
//   executor.add_stage(std::make_shared<ContextCreationStage>());
#pragma once

#include "korvel/runtime/stages/base.hpp"

namespace korvel::runtime {

class ContextCreationStage : public Stage {
 public:
  std::string name() const override { return "context_creation"; }
  std::int64_t priority() const override { return 20; }
  async::Task<StageResult> execute(RuntimeContext& context, NextStage next_stage) override;
};

}  // namespace korvel::runtime
