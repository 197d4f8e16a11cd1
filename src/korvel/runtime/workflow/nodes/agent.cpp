#include "korvel/runtime/workflow/nodes/agent.hpp"

#include <string>
#include <utility>

#include "korvel/host/enum.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/agent/contracts.hpp"
#include "korvel/runtime/agent/interfaces.hpp"
#include "korvel/runtime/workflow/references.hpp"

namespace korvel::runtime::workflow::nodes {

AgentNode::AgentNode(std::shared_ptr<agent::AgentRuntimeInterface> agents)
    : agents_(std::move(agents)) {}

async::Task<NodeOutput> AgentNode::execute(const NodeDefinition& node,
                                           const WorkflowContext& context) {
  if (agents_ == nullptr) co_return fail(node, "no agent runtime configured");
  ConfigEntry input = resolve_config_entry(node, "input", context);
  if (input.failure) co_return std::move(*input.failure);
  agent::AgentRequest request{.input = host::str_form(input.value)};
  const Value* loop = host::find_key(node.config, "agent");
  request.name = loop != nullptr ? host::as_string(*loop) : "chat";
  if (const Value* limit = host::find_key(node.config, "max_iterations")) {
    request.max_iterations = host::as_int(*limit);
  }
  const agent::AgentResult result = co_await agents_->execute(std::move(request));
  const bool completed = result.status == agent::AgentStatus::COMPLETED;
  const std::string& status = host::to_string(result.status);
  NodeOutput output{
      .node_name = node.name,
      .success = completed,
      .output =
          Value{{"output", result.output}, {"status", status}, {"iterations", result.iterations}}};
  if (!completed) output.error = "agent status: " + status;
  co_return output;
}

async::Task<bool> AgentNode::validate(const NodeDefinition& node) {
  const Value* input = host::find_key(node.config, "input");
  co_return input != nullptr&& host::truthy(*input);
}

}  // namespace korvel::runtime::workflow::nodes
