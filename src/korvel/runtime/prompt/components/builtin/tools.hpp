// The tools on offer ("Available tools:", "- name: description") and the successful results so
// far ("Tool results:", "- tool: result" in text form); failed calls are never shown.
//
//   #include "korvel/runtime/prompt/components/registry.hpp"
//   PromptComponentRegistry registry;
//   registry.register_(std::make_shared<ToolContextComponent>());
#pragma once

#include "korvel/runtime/prompt/components/base.hpp"

namespace korvel::runtime::prompt {

class ToolContextComponent : public PromptComponent {
 public:
  std::string name() const override { return "tool_context"; }
  std::int64_t priority() const override { return 60; }
  bool required() const override { return false; }
  std::optional<PromptSegment> render(const PromptContext& context) const override;
};

}  // namespace korvel::runtime::prompt
