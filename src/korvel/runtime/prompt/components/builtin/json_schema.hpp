// The caller's ready-made JSON schema instruction, unchanged.
//
//   #include "korvel/runtime/prompt/components/registry.hpp"
//   PromptComponentRegistry registry;
//   registry.register_(std::make_shared<JSONSchemaInstructionComponent>());
#pragma once

#include "korvel/runtime/prompt/components/base.hpp"

namespace korvel::runtime::prompt {

class JSONSchemaInstructionComponent : public PromptComponent {
 public:
  std::string name() const override { return "json_schema_instruction"; }
  std::int64_t priority() const override { return 87; }
  bool required() const override { return false; }
  std::optional<PromptSegment> render(const PromptContext& context) const override;
};

}  // namespace korvel::runtime::prompt
