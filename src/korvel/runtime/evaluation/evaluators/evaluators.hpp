// Every evaluator in one include, and the ordered list of the public names this package offers:
// the heuristic evaluators, one per evaluation type, and the two model-as-judge evaluators. The
// judges' reply reader (`llm_judge.hpp`) is taken from its own header.
//
//   AutomaticEvaluator automatic;
//   FaithfulnessEvaluator judge(std::shared_ptr<providers::LLMProvider>{});
//   public_names().size();  // 11
#pragma once

#include <span>
#include <string_view>

#include "korvel/runtime/evaluation/evaluators/automatic.hpp"          // IWYU pragma: export
#include "korvel/runtime/evaluation/evaluators/context_relevance.hpp"  // IWYU pragma: export
#include "korvel/runtime/evaluation/evaluators/faithfulness.hpp"       // IWYU pragma: export
#include "korvel/runtime/evaluation/evaluators/goal.hpp"               // IWYU pragma: export
#include "korvel/runtime/evaluation/evaluators/human_feedback.hpp"     // IWYU pragma: export
#include "korvel/runtime/evaluation/evaluators/knowledge_quality.hpp"  // IWYU pragma: export
#include "korvel/runtime/evaluation/evaluators/memory_quality.hpp"     // IWYU pragma: export
#include "korvel/runtime/evaluation/evaluators/plan.hpp"               // IWYU pragma: export
#include "korvel/runtime/evaluation/evaluators/response.hpp"           // IWYU pragma: export
#include "korvel/runtime/evaluation/evaluators/tool_result.hpp"        // IWYU pragma: export
#include "korvel/runtime/evaluation/evaluators/workflow.hpp"           // IWYU pragma: export

namespace korvel::runtime::evaluation::evaluators {

// The eleven evaluator class names, in alphabetical order.
std::span<const std::string_view> public_names();

}  // namespace korvel::runtime::evaluation::evaluators
