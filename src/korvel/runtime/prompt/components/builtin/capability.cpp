#include "korvel/runtime/prompt/components/builtin/capability.hpp"

namespace korvel::runtime::prompt {

std::optional<PromptSegment> CapabilityInstructionComponent::render(
    const PromptContext& context) const {
  if (!context.capability || context.capability->empty()) return std::nullopt;
  return segment("Capability: " + *context.capability);
}

}  // namespace korvel::runtime::prompt
