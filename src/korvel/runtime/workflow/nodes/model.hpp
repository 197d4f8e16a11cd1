// `ModelNode`, the executor of node type "model": sends the resolved "prompt" as one user message,
// through the model runtime when one is given, else straight to the provider's `conversation`.
//
//   ModelNode node_executor(provider, model_runtime);
//   NodeDefinition node{.name = "answer", .node_type = "model",
//                       .config = {{"prompt", "$nodes.build.prompt"}, {"temperature", 0.2}}};
//   NodeOutput out = co_await node_executor.execute(node, context);
//   // out.output == {"text": "...", "model": "gpt-x"} ({"text"} alone without a model runtime)
#pragma once

#include <memory>
#include <string_view>

#include "korvel/runtime/workflow/interfaces.hpp"

namespace korvel::providers {
class LLMProvider;
}
namespace korvel::runtime::model {
class ModelRuntime;
}

namespace korvel::runtime::workflow::nodes {

class ModelNode : public WorkflowNodeInterface {
 public:
  // Either may be null; without a provider nodes fail "no LLM provider configured".
  explicit ModelNode(std::shared_ptr<providers::LLMProvider> provider = nullptr,
                     std::shared_ptr<model::ModelRuntime> models = nullptr);

  std::string_view node_type() const override { return "model"; }
  // "temperature" and "max_tokens", when configured, are passed on as given (a null passes as
  // unset; a value of the wrong kind raises TypeError). A prompt that is not text is sent as its
  // plain text form. Errors of the model runtime and the provider pass.
  async::Task<NodeOutput> execute(const NodeDefinition& node,
                                  const WorkflowContext& context) override;
  // True when "prompt" is present and truthy.
  async::Task<bool> validate(const NodeDefinition& node) override;

 private:
  std::shared_ptr<providers::LLMProvider> provider_;
  std::shared_ptr<model::ModelRuntime> models_;
};

}  // namespace korvel::runtime::workflow::nodes
