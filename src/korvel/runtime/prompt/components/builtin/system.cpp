#include "korvel/runtime/prompt/components/builtin/system.hpp"

#include "korvel/runtime/prompt/components/internal/runtime_attribute.hpp"

namespace korvel::runtime::prompt {

std::optional<PromptSegment> SystemPromptComponent::render(const PromptContext& context) const {
  Value value = internal::runtime_attribute(context, "system_prompt");
  if (!host::truthy(value)) return std::nullopt;
  return segment(internal::require_text(value, "system_prompt"), "system");
}

}  // namespace korvel::runtime::prompt
