#include "korvel/runtime/prompt/components/builtin/conversation.hpp"

#include <string>
#include <utility>
#include <vector>

namespace korvel::runtime::prompt {

std::optional<PromptSegment> ConversationContextComponent::render(
    const PromptContext& context) const {
  if (!context.conversation || context.conversation->messages.empty()) return std::nullopt;
  std::string content = "Conversation history:";
  for (const auto& message : context.conversation->messages) {
    content += '\n';
    content += message.role;
    content += ": ";
    content += message.content;
  }
  return segment(std::move(content));
}

}  // namespace korvel::runtime::prompt
