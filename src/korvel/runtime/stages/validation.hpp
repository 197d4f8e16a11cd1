// First stage: the run must carry a request with an id and a cancellation token.
//
// A failed check ends the run with a SHORT_CIRCUIT result holding a ValidationError (field
// "request", "request.id" or "cancellation_token"); otherwise the continuation's result is
// returned unchanged.
//
//   executor.add_stage(std::make_shared<ValidationStage>());
#pragma once

#include "korvel/runtime/stages/base.hpp"

namespace korvel::runtime {

class ValidationStage : public Stage {
 public:
  std::string name() const override { return "validation"; }
  std::int64_t priority() const override { return 10; }
  std::vector<std::string> required_permissions() const override { return {}; }
  async::Task<StageResult> execute(RuntimeContext& context, NextStage next_stage) override;
};

}  // namespace korvel::runtime
