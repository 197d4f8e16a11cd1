// The numbered CONTEXT block of retrieved chunks: "[n] (source: id) text" per chunk, numbered
// from 1 in list order, between a header and "END OF CONTEXT". The grounding rules ask the model
// to cite these numbers.
//
//   #include "korvel/runtime/prompt/components/registry.hpp"
//   PromptComponentRegistry registry;
//   registry.register_(std::make_shared<KnowledgeContextComponent>());
#pragma once

#include "korvel/runtime/prompt/components/base.hpp"

namespace korvel::runtime::prompt {

class KnowledgeContextComponent : public PromptComponent {
 public:
  std::string name() const override { return "knowledge_context"; }
  std::int64_t priority() const override { return 50; }
  bool required() const override { return false; }
  std::optional<PromptSegment> render(const PromptContext& context) const override;
};

}  // namespace korvel::runtime::prompt
