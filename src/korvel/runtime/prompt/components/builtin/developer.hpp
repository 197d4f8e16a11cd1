// The caller's developer prompt (runtime attribute `developer_prompt`), unchanged, with the
// system role: there is no role of its own for it.
//
//   #include "korvel/runtime/prompt/components/registry.hpp"
//   PromptComponentRegistry registry;
//   registry.register_(std::make_shared<DeveloperPromptComponent>());
#pragma once

#include "korvel/runtime/prompt/components/base.hpp"

namespace korvel::runtime::prompt {

class DeveloperPromptComponent : public PromptComponent {
 public:
  std::string name() const override { return "developer_prompt"; }
  std::int64_t priority() const override { return 30; }
  bool required() const override { return false; }
  std::optional<PromptSegment> render(const PromptContext& context) const override;
};

}  // namespace korvel::runtime::prompt
