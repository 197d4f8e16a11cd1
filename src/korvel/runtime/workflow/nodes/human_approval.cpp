#include "korvel/runtime/workflow/nodes/human_approval.hpp"

#include <string>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/workflow/references.hpp"

namespace korvel::runtime::workflow::nodes {

async::Task<NodeOutput> HumanApprovalNode::execute(const NodeDefinition& node,
                                                   const WorkflowContext& context) {
  const Value* configured = host::find_key(node.config, "approval_key");
  const Value key = configured != nullptr ? *configured : Value("approved");
  // A key of another scalar kind names no entry of the text-keyed scope; a list or a map cannot
  // name one at all.
  if (key.is_array() || key.is_object()) {
    throw host::TypeError(std::string("unhashable type: '") + std::string(host::type_name(key)) +
                          "'");
  }
  const std::string key_text = host::str_form(key);
  const Value values = scope(context);
  const Value* decision = key.is_string() ? host::find_key(values, key_text) : nullptr;
  if (decision == nullptr) {
    co_return NodeOutput{.node_name = node.name,
                         .success = false,
                         .output = Value{{"approved", nullptr}, {"status", "pending"}},
                         .error = "approval '" + key_text + "' not provided",
                         .waiting = true};
  }
  if (!host::truthy(*decision)) {
    co_return NodeOutput{.node_name = node.name,
                         .success = false,
                         .output = Value{{"approved", false}},
                         .error = "approval '" + key_text + "' was rejected"};
  }
  co_return NodeOutput{
      .node_name = node.name, .success = true, .output = Value{{"approved", true}}};
}

async::Task<bool> HumanApprovalNode::validate(const NodeDefinition&) { co_return true; }

}  // namespace korvel::runtime::workflow::nodes
