#include "korvel/runtime/prompt/components/base.hpp"

#include <utility>

#include "korvel/context/budget.hpp"

namespace korvel::runtime::prompt {

std::int64_t estimate_token_count(std::string_view text) { return context::estimate_tokens(text); }

std::int64_t PromptComponent::estimate_tokens(const PromptContext& context) const {
  auto rendered = render(context);
  return rendered ? estimate_token_count(rendered->content) : 0;
}

PromptSegment PromptComponent::segment(std::string content, std::optional<std::string> role) const {
  std::int64_t estimate = estimate_token_count(content);
  return PromptSegment{.component_name = name(),
                       .content = std::move(content),
                       .role = std::move(role),
                       .priority = priority(),
                       .token_estimate = estimate};
}

}  // namespace korvel::runtime::prompt
