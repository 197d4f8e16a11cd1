// `ToolNode`, the executor of node type "tool": runs one tool call through the tool runtime with a
// fresh call id and the configured permissions, and reports the result.
//
//   ToolNode node_executor(tool_runtime);
//   NodeDefinition node{.name = "sum", .node_type = "tool",
//                       .config = {{"tool", "calculator"},
//                                  {"arguments", {{"expression", "$input.expr"}}}}};
//   NodeOutput out = co_await node_executor.execute(node, context);
//   // out.output == {"output": ..., "tool": "calculator", "latency_ms": ...}
#pragma once

#include <memory>
#include <string_view>

#include "korvel/runtime/workflow/interfaces.hpp"

namespace korvel::tools {
class ToolRuntime;
}

namespace korvel::runtime::workflow::nodes {

class ToolNode : public WorkflowNodeInterface {
 public:
  // `tools` may be null: nodes then fail "no tool runtime configured".
  explicit ToolNode(std::shared_ptr<tools::ToolRuntime> tools = nullptr);

  std::string_view node_type() const override { return "tool"; }
  // Calls "tool" with the resolved "arguments" (default {}) and "permissions" (default ["*"]).
  // The output map {"output", "tool", "latency_ms"} is filled on failure too; a refusal the tool
  // runtime raises (unknown tool, permission, validation) is a failed output with its text, the
  // tool name and a latency of 0.0.
  async::Task<NodeOutput> execute(const NodeDefinition& node,
                                  const WorkflowContext& context) override;
  // True when "tool" is present and truthy.
  async::Task<bool> validate(const NodeDefinition& node) override;

 private:
  std::shared_ptr<tools::ToolRuntime> tools_;
};

}  // namespace korvel::runtime::workflow::nodes
