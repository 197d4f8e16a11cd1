#include "korvel/runtime/prompt/components/builtin/runtime_ctx.hpp"

#include <string>
#include <utility>
#include <vector>

#include "korvel/host/text.hpp"
#include "korvel/runtime/prompt/components/internal/runtime_attribute.hpp"

namespace korvel::runtime::prompt {

std::optional<PromptSegment> RuntimeContextComponent::render(const PromptContext& context) const {
  if (!context.runtime) return std::nullopt;
  std::string content = "Runtime context:";
  bool any = false;
  for (auto [attribute, label] :
       {std::pair{"user_id", "User ID: "}, std::pair{"session_id", "Session ID: "}}) {
    Value value = internal::runtime_attribute(context, attribute);
    if (!host::truthy(value)) continue;
    content += '\n';
    content += label;
    content += host::str_form(value);
    any = true;
  }
  if (!any) return std::nullopt;
  return segment(std::move(content));
}

}  // namespace korvel::runtime::prompt
