#include "korvel/runtime/prompt/components/builtin/output.hpp"

#include <string>
#include <utility>
#include <vector>

namespace korvel::runtime::prompt {

std::optional<PromptSegment> OutputInstructionComponent::render(
    const PromptContext& context) const {
  if (!context.output || !context.output->format_instructions ||
      context.output->format_instructions->empty()) {
    return std::nullopt;
  }
  return segment(*context.output->format_instructions);
}

}  // namespace korvel::runtime::prompt
