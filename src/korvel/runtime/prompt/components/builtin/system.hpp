// The caller's system prompt (runtime attribute `system_prompt`), unchanged, role "system".
//
//   #include "korvel/runtime/prompt/components/registry.hpp"
//   PromptComponentRegistry registry;
//   registry.register_(std::make_shared<SystemPromptComponent>());
#pragma once

#include "korvel/runtime/prompt/components/base.hpp"

namespace korvel::runtime::prompt {

class SystemPromptComponent : public PromptComponent {
 public:
  std::string name() const override { return "system_prompt"; }
  std::int64_t priority() const override { return 20; }
  std::optional<PromptSegment> render(const PromptContext& context) const override;
};

}  // namespace korvel::runtime::prompt
