#include "korvel/runtime/factory.hpp"

#include "korvel/runtime/stages/capability.hpp"
#include "korvel/runtime/stages/context_creation.hpp"
#include "korvel/runtime/stages/execution.hpp"
#include "korvel/runtime/stages/post_processing.hpp"
#include "korvel/runtime/stages/validation.hpp"

namespace korvel::runtime {

std::shared_ptr<PipelineExecutor> build_pipeline(
    std::shared_ptr<capabilities::CapabilityRegistry> registry,
    std::shared_ptr<RuntimePolicy> policy) {
  StageList stages = {std::make_shared<ValidationStage>(), std::make_shared<ContextCreationStage>(),
                      std::make_shared<CapabilityResolutionStage>(),
                      std::make_shared<ExecutionStage>(std::move(registry)),
                      std::make_shared<PostProcessingStage>()};
  return std::make_shared<PipelineExecutor>(std::move(stages), nullptr, std::move(policy));
}

}  // namespace korvel::runtime
