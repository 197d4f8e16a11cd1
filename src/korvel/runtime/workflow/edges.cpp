#include "korvel/runtime/workflow/edges.hpp"

#include "korvel/runtime/workflow/internal/condition.hpp"

namespace korvel::runtime::workflow {

using host::Value;

bool matches(std::string_view condition, std::initializer_list<const Value*> layers) {
  return internal::holds(internal::parse_condition(condition), layers);
}

bool matches(std::string_view condition, const Value& values) {
  return matches(condition, {&values});
}

async::Task<bool> SuccessEdge::evaluate(const EdgeDefinition&, const NodeOutput& node_output,
                                        const WorkflowContext&) {
  co_return node_output.success;
}

async::Task<bool> FailureEdge::evaluate(const EdgeDefinition&, const NodeOutput& node_output,
                                        const WorkflowContext&) {
  co_return !node_output.success;
}

async::Task<bool> ConditionEdge::evaluate(const EdgeDefinition& edge, const NodeOutput& node_output,
                                          const WorkflowContext& context) {
  if (!edge.condition || edge.condition->empty()) co_return node_output.success;
  co_return internal::holds(conditions_.get(*edge.condition),
                            {&context.channels, &context.variables, &node_output.output});
}

}  // namespace korvel::runtime::workflow
