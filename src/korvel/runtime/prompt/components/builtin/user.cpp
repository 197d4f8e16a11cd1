#include "korvel/runtime/prompt/components/builtin/user.hpp"

#include "korvel/runtime/prompt/components/internal/runtime_attribute.hpp"

namespace korvel::runtime::prompt {

std::optional<PromptSegment> UserPromptComponent::render(const PromptContext& context) const {
  Value value = internal::runtime_attribute(context, "user_input");
  if (!host::truthy(value)) return std::nullopt;
  return segment(internal::require_text(value, "user_input"), "user");
}

}  // namespace korvel::runtime::prompt
