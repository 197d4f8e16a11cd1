// One line naming the capability the prompt is composed for: "Capability: chat".
//
//   #include "korvel/runtime/prompt/components/registry.hpp"
//   PromptComponentRegistry registry;
//   registry.register_(std::make_shared<CapabilityInstructionComponent>());
#pragma once

#include "korvel/runtime/prompt/components/base.hpp"

namespace korvel::runtime::prompt {

class CapabilityInstructionComponent : public PromptComponent {
 public:
  std::string name() const override { return "capability_instruction"; }
  std::int64_t priority() const override { return 35; }
  bool required() const override { return false; }
  std::optional<PromptSegment> render(const PromptContext& context) const override;
};

}  // namespace korvel::runtime::prompt
