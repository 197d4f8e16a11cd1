#include "korvel/runtime/prompt/components/builtin/developer.hpp"

#include "korvel/runtime/prompt/components/internal/runtime_attribute.hpp"

namespace korvel::runtime::prompt {

std::optional<PromptSegment> DeveloperPromptComponent::render(const PromptContext& context) const {
  Value value = internal::runtime_attribute(context, "developer_prompt");
  if (!host::truthy(value)) return std::nullopt;
  return segment(internal::require_text(value, "developer_prompt"), "system");
}

}  // namespace korvel::runtime::prompt
