// The grounding rules, added whenever knowledge chunks are present: answer only from the
// numbered CONTEXT chunks, cite them as [n], and answer with the refusal marker when the context
// does not hold the answer. The marker is fixed when the component is built.
//
//   #include "korvel/runtime/prompt/components/registry.hpp"
//   PromptComponentRegistry registry;
//   registry.register_(std::make_shared<GroundingRulesComponent>());  // INSUFFICIENT_EVIDENCE
//   registry.register_(std::make_shared<GroundingRulesComponent>("NO_ANSWER"));
#pragma once

#include <string>

#include "korvel/runtime/prompt/components/base.hpp"

namespace korvel::runtime::prompt {

inline constexpr std::string_view DEFAULT_REFUSAL_MARKER = "INSUFFICIENT_EVIDENCE";

class GroundingRulesComponent : public PromptComponent {
 public:
  explicit GroundingRulesComponent(
      std::string refusal_marker = std::string(DEFAULT_REFUSAL_MARKER));

  std::string name() const override { return "grounding_rules"; }
  std::int64_t priority() const override { return 40; }
  bool required() const override { return false; }
  // The rules text when the context's knowledge holds at least one chunk, else nothing.
  std::optional<PromptSegment> render(const PromptContext& context) const override;

  const std::string& refusal_marker() const noexcept { return refusal_marker_; }
  // The rules text built for `marker`: the marker stands in it three times, unchanged.
  static std::string build_rules(std::string_view marker);

 private:
  std::string refusal_marker_;
  std::string rules_;
};

}  // namespace korvel::runtime::prompt
