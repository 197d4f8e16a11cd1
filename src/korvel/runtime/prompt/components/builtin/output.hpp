// The caller's free-text format instructions, unchanged.
//
//   #include "korvel/runtime/prompt/components/registry.hpp"
//   PromptComponentRegistry registry;
//   registry.register_(std::make_shared<OutputInstructionComponent>());
#pragma once

#include "korvel/runtime/prompt/components/base.hpp"

namespace korvel::runtime::prompt {

class OutputInstructionComponent : public PromptComponent {
 public:
  std::string name() const override { return "output_instruction"; }
  std::int64_t priority() const override { return 85; }
  bool required() const override { return false; }
  std::optional<PromptSegment> render(const PromptContext& context) const override;
};

}  // namespace korvel::runtime::prompt
