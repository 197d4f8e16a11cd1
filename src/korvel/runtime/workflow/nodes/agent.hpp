// `AgentNode`, the executor of node type "agent": runs one agent request through the agent runtime
// and reports the agent's answer, status and iteration count as the node's output.
//
//   AgentNode node_executor(agent_runtime);
//   NodeDefinition node{.name = "ask", .node_type = "agent",
//                       .config = {{"input", "$input.question"}, {"agent", "react"}}};
//   NodeOutput out = co_await node_executor.execute(node, context);
//   // out.output == {"output": "...", "status": "completed", "iterations": 2}
#pragma once

#include <memory>
#include <string_view>

#include "korvel/runtime/workflow/interfaces.hpp"

namespace korvel::runtime::agent {
class AgentRuntimeInterface;
}

namespace korvel::runtime::workflow::nodes {

class AgentNode : public WorkflowNodeInterface {
 public:
  // `agents` may be null: nodes then fail "no agent runtime configured".
  explicit AgentNode(std::shared_ptr<agent::AgentRuntimeInterface> agents = nullptr);

  std::string_view node_type() const override { return "agent"; }
  // Sends the resolved "input" (as text) to the loop "agent" (default "chat") with at most
  // "max_iterations" (default 10). Succeeds when the agent completed; otherwise fails with
  // "agent status: <status>" and the same output map. "agent" that is not text and
  // "max_iterations" that is not an integer raise TypeError; errors of the agent runtime pass.
  async::Task<NodeOutput> execute(const NodeDefinition& node,
                                  const WorkflowContext& context) override;
  // True when "input" is present and truthy.
  async::Task<bool> validate(const NodeDefinition& node) override;

 private:
  std::shared_ptr<agent::AgentRuntimeInterface> agents_;
};

}  // namespace korvel::runtime::workflow::nodes
