#include "korvel/runtime/prompt/components/builtin/json_schema.hpp"

#include <string>
#include <utility>
#include <vector>

namespace korvel::runtime::prompt {

std::optional<PromptSegment> JSONSchemaInstructionComponent::render(
    const PromptContext& context) const {
  if (!context.output || !context.output->json_schema_instruction ||
      context.output->json_schema_instruction->empty()) {
    return std::nullopt;
  }
  return segment(*context.output->json_schema_instruction);
}

}  // namespace korvel::runtime::prompt
