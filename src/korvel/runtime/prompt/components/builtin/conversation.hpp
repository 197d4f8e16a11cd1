// The conversation so far: "Conversation history:" and one "<role>: <content>" line per
// message, in list order, nothing shortened.
//
//   #include "korvel/runtime/prompt/components/registry.hpp"
//   PromptComponentRegistry registry;
//   registry.register_(std::make_shared<ConversationContextComponent>());
#pragma once

#include "korvel/runtime/prompt/components/base.hpp"

namespace korvel::runtime::prompt {

class ConversationContextComponent : public PromptComponent {
 public:
  std::string name() const override { return "conversation_context"; }
  std::int64_t priority() const override { return 70; }
  bool required() const override { return false; }
  std::optional<PromptSegment> render(const PromptContext& context) const override;
};

}  // namespace korvel::runtime::prompt
