// `PromptNode`, the executor of node type "prompt": fills the brace fields of "template" from the
// run's input overlaid with its variables and, with a prompt runtime, composes the filled text
// with the resolved "system" value into the final prompt.
//
//   PromptNode node_executor(prompt_runtime);
//   NodeDefinition node{.name = "build", .node_type = "prompt",
//                       .config = {{"template", "Weather in {city:>10}"},
//                                  {"system", "$var.persona"}}};
//   NodeOutput out = co_await node_executor.execute(node, context);
//   // out.output == {"prompt": "..."}
#pragma once

#include <memory>
#include <string_view>

#include "korvel/runtime/workflow/interfaces.hpp"

namespace korvel::runtime::prompt {
class PromptRuntime;
}

namespace korvel::runtime::workflow::nodes {

class PromptNode : public WorkflowNodeInterface {
 public:
  // `prompts` may be null: the filled template is then the prompt.
  explicit PromptNode(std::shared_ptr<prompt::PromptRuntime> prompts = nullptr);

  std::string_view node_type() const override { return "prompt"; }
  // Fails "template references unknown key: <key>" for a field the scope lacks and "malformed
  // template: <why>" for a template that cannot be filled. An attribute accessor raises
  // AttributeError, a template that is not text TypeError; errors of the prompt runtime pass.
  async::Task<NodeOutput> execute(const NodeDefinition& node,
                                  const WorkflowContext& context) override;
  // True when "template" is present and truthy.
  async::Task<bool> validate(const NodeDefinition& node) override;

 private:
  std::shared_ptr<prompt::PromptRuntime> prompts_;
};

}  // namespace korvel::runtime::workflow::nodes
