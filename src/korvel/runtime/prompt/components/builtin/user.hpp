// The user's input (runtime attribute `user_input`), unchanged, role "user".
//
//   #include "korvel/runtime/prompt/components/registry.hpp"
//   PromptComponentRegistry registry;
//   registry.register_(std::make_shared<UserPromptComponent>());
#pragma once

#include "korvel/runtime/prompt/components/base.hpp"

namespace korvel::runtime::prompt {

class UserPromptComponent : public PromptComponent {
 public:
  std::string name() const override { return "user_prompt"; }
  std::int64_t priority() const override { return 80; }
  std::optional<PromptSegment> render(const PromptContext& context) const override;
};

}  // namespace korvel::runtime::prompt
