// The expected output schema: "Output schema:" and the schema as JSON, two blanks per level,
// keys in the map's order, non-ASCII escaped as \\uXXXX.
//
//   #include "korvel/runtime/prompt/components/registry.hpp"
//   PromptComponentRegistry registry;
//   registry.register_(std::make_shared<StructuredOutputComponent>());
#pragma once

#include "korvel/runtime/prompt/components/base.hpp"

namespace korvel::runtime::prompt {

class StructuredOutputComponent : public PromptComponent {
 public:
  std::string name() const override { return "structured_output"; }
  std::int64_t priority() const override { return 86; }
  bool required() const override { return false; }
  std::optional<PromptSegment> render(const PromptContext& context) const override;
};

}  // namespace korvel::runtime::prompt
