#include "korvel/runtime/prompt/components/builtin/grounding.hpp"

#include <utility>

namespace korvel::runtime::prompt {

GroundingRulesComponent::GroundingRulesComponent(std::string refusal_marker)
    : refusal_marker_(std::move(refusal_marker)), rules_(build_rules(refusal_marker_)) {}

std::string GroundingRulesComponent::build_rules(std::string_view marker) {
  std::string rules =
      "GROUNDING RULES:\n"
      "- Answer ONLY from the numbered CONTEXT chunks below. Do NOT use general or parametric "
      "knowledge for factual claims.\n"
      "- After every factual sentence, cite the supporting chunk number in square brackets, e.g. "
      "[1] or [2]. Cite only numbers that exist in the CONTEXT.\n"
      "- Combine facts only when the cited chunks clearly connect; do not infer beyond the "
      "evidence.\n"
      "- If the CONTEXT does not contain the answer, reply exactly:\n"
      "  ";
  rules += marker;
  rules +=
      ": <what is missing>\n"
      "- If a question has multiple parts and the CONTEXT supports some but not all of them, "
      "answer the supported parts with citations, then add a separate line '";
  rules += marker;
  rules +=
      ": <the unsupported part>'. Do NOT refuse the whole question when any part is answerable, "
      "and never fabricate the unsupported part.\n"
      "- You are permitted and encouraged to abstain. Prefer an honest ";
  rules += marker;
  rules += " over a confident unsupported answer.";
  return rules;
}

std::optional<PromptSegment> GroundingRulesComponent::render(const PromptContext& context) const {
  if (!context.knowledge || context.knowledge->chunks.empty()) return std::nullopt;
  return segment(rules_);
}

}  // namespace korvel::runtime::prompt
