#include "korvel/runtime/workflow/nodes/tool.hpp"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "korvel/core/types.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/workflow/references.hpp"
#include "korvel/tools/context.hpp"
#include "korvel/tools/runtime.hpp"

namespace korvel::runtime::workflow::nodes {

namespace {

std::vector<std::string> permissions_of(const NodeDefinition& node) {
  const Value* configured = host::find_key(node.config, "permissions");
  if (configured == nullptr) return {"*"};
  if (!configured->is_array()) {
    throw host::TypeError(std::string("permissions must be a list, not ") +
                          std::string(host::type_name(*configured)));
  }
  std::vector<std::string> permissions;
  permissions.reserve(configured->size());
  for (const Value& permission : *configured) permissions.push_back(host::as_string(permission));
  return permissions;
}

}  // namespace

ToolNode::ToolNode(std::shared_ptr<tools::ToolRuntime> tools) : tools_(std::move(tools)) {}

async::Task<NodeOutput> ToolNode::execute(const NodeDefinition& node,
                                          const WorkflowContext& context) {
  if (tools_ == nullptr) co_return fail(node, "no tool runtime configured");
  const Value* tool = host::find_key(node.config, "tool");
  if (tool == nullptr) co_return fail(node, "missing 'tool' in config");
  ConfigEntry arguments = resolve_config_entry(node, "arguments", context, Value::object());
  if (arguments.failure) co_return std::move(*arguments.failure);
  core::ToolCall call{
      .id = host::uuid4(), .name = host::as_string(*tool), .arguments = std::move(arguments.value)};
  auto caller = std::make_shared<const tools::ToolContext>(
      tools::ToolContext{.user_permissions = permissions_of(node)});
  const std::string name = call.name;
  tools::ToolRuntimeResult result;
  try {
    result = co_await tools_->execute(std::move(call), std::move(caller));
  } catch (const std::exception& refusal) {
    // The runtime raises where it refuses a call; the node reports it like a failed run.
    co_return NodeOutput{.node_name = node.name,
                         .success = false,
                         .output = Value{{"output", nullptr}, {"tool", name}, {"latency_ms", 0.0}},
                         .error = refusal.what()};
  }
  NodeOutput output{.node_name = node.name,
                    .success = result.success,
                    .output = Value{{"output", std::move(result.output)},
                                    {"tool", result.tool_name},
                                    {"latency_ms", result.latency_ms}}};
  if (!result.success) output.error = result.error_message;
  co_return output;
}

async::Task<bool> ToolNode::validate(const NodeDefinition& node) {
  const Value* tool = host::find_key(node.config, "tool");
  co_return tool != nullptr&& host::truthy(*tool);
}

}  // namespace korvel::runtime::workflow::nodes
