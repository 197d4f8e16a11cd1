// Fourth stage: resolves the run's capability type in the capability registry, runs the chosen
// implementation with the context, and records the outcome.
//
// Expected failures (exhausted budget, cancelled token, no registry, resolution errors, a failing
// implementation) come back as an ERROR result carrying the error itself. On success the output
// is stored in the extensions entry "execution_result" and returned as the result's data. The
// registry's strategies receive the run's context as a `RuntimeContext*` in their `std::any`.
//
//   auto stage = std::make_shared<ExecutionStage>(registry);
#pragma once

#include <memory>

#include "korvel/capabilities/registry.hpp"
#include "korvel/runtime/stages/base.hpp"

namespace korvel::runtime {

class ExecutionStage : public Stage {
 public:
  // The registry is shared: capabilities registered later serve later requests.
  explicit ExecutionStage(std::shared_ptr<capabilities::CapabilityRegistry> registry = nullptr)
      : registry_(std::move(registry)) {}

  std::string name() const override { return "execution"; }
  std::int64_t priority() const override { return 40; }
  async::Task<StageResult> execute(RuntimeContext& context, NextStage next_stage) override;

 private:
  std::shared_ptr<capabilities::CapabilityRegistry> registry_;
};

}  // namespace korvel::runtime
