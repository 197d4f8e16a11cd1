// Recalled memories: the lessons (metadata "source_type" "experience"), labelled with their
// category and outcome, under one header, then the plain memories under another.
//
//   #include "korvel/runtime/prompt/components/registry.hpp"
//   PromptComponentRegistry registry;
//   registry.register_(std::make_shared<MemoryContextComponent>());
#pragma once

#include "korvel/runtime/prompt/components/base.hpp"

namespace korvel::runtime::prompt {

class MemoryContextComponent : public PromptComponent {
 public:
  std::string name() const override { return "memory_context"; }
  std::int64_t priority() const override { return 40; }
  bool required() const override { return false; }
  std::optional<PromptSegment> render(const PromptContext& context) const override;
};

}  // namespace korvel::runtime::prompt
