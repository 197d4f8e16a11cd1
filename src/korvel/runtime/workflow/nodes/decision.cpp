#include "korvel/runtime/workflow/nodes/decision.hpp"

#include <string>

#include "korvel/host/errors.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/workflow/edges.hpp"
#include "korvel/runtime/workflow/references.hpp"

namespace korvel::runtime::workflow::nodes {

namespace {

// Overlays `map`'s entries on `into`; a key already present keeps its place.
void overlay(Value& into, const Value& map) {
  if (!map.is_object()) {
    throw host::TypeError(std::string("node output must be a dict, not ") +
                          std::string(host::type_name(map)));
  }
  for (const auto& [key, value] : map.items()) into[key] = value;
}

}  // namespace

async::Task<NodeOutput> DecisionNode::execute(const NodeDefinition& node,
                                              const WorkflowContext& context) {
  const Value* condition = host::find_key(node.config, "condition");
  if (condition == nullptr) co_return fail(node, "missing 'condition' in config");
  if (!condition->is_string()) {
    throw host::TypeError(std::string("condition must be str, not ") +
                          std::string(host::type_name(*condition)));
  }
  Value values = Value::object();
  overlay(values, context.channels);
  // The run's input, then its variables: what `scope` gives, without building it apart.
  overlay(values, context.input);
  overlay(values, context.variables);
  for (const auto& [name, output] : context.node_outputs) overlay(values, output.output);
  const bool decision = matches(condition->get_ref<const std::string&>(), values);
  co_return NodeOutput{.node_name = node.name,
                       .success = true,
                       .output = Value{{"decision", decision}, {"condition", *condition}}};
}

async::Task<bool> DecisionNode::validate(const NodeDefinition& node) {
  const Value* condition = host::find_key(node.config, "condition");
  co_return condition != nullptr&& host::truthy(*condition);
}

}  // namespace korvel::runtime::workflow::nodes
