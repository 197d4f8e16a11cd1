// The safety rules that open a prompt: "Safety rules:" and one "- <description>" line per rule,
// in list order.
//
//   #include "korvel/runtime/prompt/components/registry.hpp"
//   PromptComponentRegistry registry;
//   registry.register_(std::make_shared<SafetyInstructionComponent>());
#pragma once

#include "korvel/runtime/prompt/components/base.hpp"

namespace korvel::runtime::prompt {

class SafetyInstructionComponent : public PromptComponent {
 public:
  std::string name() const override { return "safety_instruction"; }
  std::int64_t priority() const override { return 10; }
  std::optional<PromptSegment> render(const PromptContext& context) const override;
};

}  // namespace korvel::runtime::prompt
