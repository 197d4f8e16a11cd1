#include "korvel/runtime/workflow/nodes/model.hpp"

#include <string>
#include <utility>
#include <vector>

#include "korvel/core/types.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/value.hpp"
#include "korvel/providers/base.hpp"
#include "korvel/runtime/model/contracts/capability.hpp"
#include "korvel/runtime/model/contracts/messages.hpp"
#include "korvel/runtime/model/contracts/request.hpp"
#include "korvel/runtime/model/contracts/response.hpp"
#include "korvel/runtime/model/runtime.hpp"
#include "korvel/runtime/workflow/references.hpp"

namespace korvel::runtime::workflow::nodes {

namespace mc = model::contracts;

ModelNode::ModelNode(std::shared_ptr<providers::LLMProvider> provider,
                     std::shared_ptr<model::ModelRuntime> models)
    : provider_(std::move(provider)), models_(std::move(models)) {}

async::Task<NodeOutput> ModelNode::execute(const NodeDefinition& node,
                                           const WorkflowContext& context) {
  if (provider_ == nullptr) co_return fail(node, "no LLM provider configured");
  ConfigEntry prompt = resolve_config_entry(node, "prompt", context);
  if (prompt.failure) co_return std::move(*prompt.failure);
  std::string content = host::str_form(prompt.value);
  // The two settings pass on as configured; a null one is sent as unset.
  const Value* temperature = host::find_key(node.config, "temperature");
  const Value* max_tokens = host::find_key(node.config, "max_tokens");
  std::optional<double> temperature_value;
  std::optional<std::int64_t> max_tokens_value;
  if (temperature != nullptr && !temperature->is_null()) {
    temperature_value = host::as_float(*temperature);
  }
  if (max_tokens != nullptr && !max_tokens->is_null()) max_tokens_value = host::as_int(*max_tokens);

  if (models_ != nullptr) {
    mc::ModelRequest request{.request_id = host::uuid4(),
                             .capability = mc::ModelCapability::CHAT,
                             .messages = std::vector<mc::ChatMessage>{mc::ChatMessage{
                                 .role = mc::MessageRole::USER, .content = std::move(content)}}};
    request.temperature = temperature_value;
    request.max_tokens = max_tokens_value;
    const mc::ModelResponse response =
        co_await models_->execute(std::move(request), nullptr, provider_);
    co_return NodeOutput{.node_name = node.name,
                         .success = true,
                         .output = Value{{"text", response.text()}, {"model", response.model}}};
  }
  Value options = Value::object();
  if (temperature_value) options["temperature"] = *temperature_value;
  if (max_tokens_value) options["max_tokens"] = *max_tokens_value;
  std::vector<core::Message> messages{core::Message{.role = "user", .content = std::move(content)}};
  std::string text = co_await provider_->conversation(providers::MessageList(messages),
                                                      providers::ConversationOptions(options));
  co_return NodeOutput{
      .node_name = node.name, .success = true, .output = Value{{"text", std::move(text)}}};
}

async::Task<bool> ModelNode::validate(const NodeDefinition& node) {
  const Value* prompt = host::find_key(node.config, "prompt");
  co_return prompt != nullptr&& host::truthy(*prompt);
}

}  // namespace korvel::runtime::workflow::nodes
