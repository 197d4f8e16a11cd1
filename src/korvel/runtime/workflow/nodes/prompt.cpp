#include "korvel/runtime/workflow/nodes/prompt.hpp"

#include <optional>
#include <string>
#include <utility>

#include "korvel/host/attributes.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/format_named.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/prompt/runtime.hpp"
#include "korvel/runtime/workflow/references.hpp"

namespace korvel::runtime::workflow::nodes {

namespace {

// What the prompt runtime reads of a prompt node: the system text and the filled template.
class PromptRequest : public host::AttributeSource {
 public:
  PromptRequest(Value system_prompt, std::string user_input)
      : system_prompt_(std::move(system_prompt)), user_input_(std::move(user_input)) {}

  std::optional<Value> get(std::string_view name) const override {
    if (name == "system_prompt") return system_prompt_;
    if (name == "user_input") return Value(user_input_);
    return std::nullopt;
  }

 private:
  Value system_prompt_;
  std::string user_input_;
};

}  // namespace

PromptNode::PromptNode(std::shared_ptr<prompt::PromptRuntime> prompts)
    : prompts_(std::move(prompts)) {}

async::Task<NodeOutput> PromptNode::execute(const NodeDefinition& node,
                                            const WorkflowContext& context) {
  const Value* tmpl = host::find_key(node.config, "template");
  if (tmpl == nullptr) co_return fail(node, "missing 'template' in config");
  if (!tmpl->is_string()) {
    throw host::TypeError(std::string("template must be str, not ") +
                          std::string(host::type_name(*tmpl)));
  }
  std::string filled;
  try {
    filled = host::format_named(tmpl->get_ref<const std::string&>(), scope(context));
  } catch (const host::KeyError& missing) {
    co_return fail(node, std::string("template references unknown key: ") + missing.what());
  } catch (const host::ValueError& malformed) {
    co_return fail(node, std::string("malformed template: ") + malformed.what());
  } catch (const host::IndexError& malformed) {
    co_return fail(node, std::string("malformed template: ") + malformed.what());
  }
  if (prompts_ == nullptr) {
    co_return NodeOutput{
        .node_name = node.name, .success = true, .output = Value{{"prompt", std::move(filled)}}};
  }
  ConfigEntry system = resolve_config_entry(node, "system", context, Value());
  if (system.failure) co_return std::move(*system.failure);
  const prompt::PromptBundle bundle = co_await prompts_->execute(
      std::make_shared<const PromptRequest>(std::move(system.value), std::move(filled)));
  co_return NodeOutput{
      .node_name = node.name, .success = true, .output = Value{{"prompt", bundle.final_prompt}}};
}

async::Task<bool> PromptNode::validate(const NodeDefinition& node) {
  const Value* tmpl = host::find_key(node.config, "template");
  co_return tmpl != nullptr&& host::truthy(*tmpl);
}

}  // namespace korvel::runtime::workflow::nodes
