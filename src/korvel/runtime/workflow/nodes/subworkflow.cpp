#include "korvel/runtime/workflow/nodes/subworkflow.hpp"

#include <string>
#include <utility>
#include <vector>

#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/host/number_text.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/workflow/references.hpp"

namespace korvel::runtime::workflow::nodes {

namespace {

constexpr std::string_view kDepthKey = "_subworkflow_depth";

using FailedNodeErrors = std::shared_ptr<std::vector<std::string>>;

async::Task<void> capture_failure(FailedNodeErrors errors, const WorkflowChunk& chunk) {
  if (chunk.event_type == "node.failed" && chunk.error && !chunk.error->empty()) {
    errors->push_back(*chunk.error);
  }
  co_return;
}

}  // namespace

SubworkflowNode::SubworkflowNode(std::weak_ptr<WorkflowEngine> engine,
                                 std::shared_ptr<WorkflowRegistryInterface> registry,
                                 std::int64_t max_depth)
    : engine_(std::move(engine)), registry_(std::move(registry)), max_depth_(max_depth) {}

async::Task<std::shared_ptr<const WorkflowDefinition>> SubworkflowNode::resolve_definition(
    const NodeDefinition& node) {
  if (const Value* inline_definition = host::find_key(node.config, "definition")) {
    co_return std::make_shared<const WorkflowDefinition>(
        WorkflowDefinition::from_dict(*inline_definition));
  }
  const Value* name = host::find_key(node.config, "workflow");
  if (name == nullptr || !host::truthy(*name) || registry_ == nullptr) co_return nullptr;
  std::optional<std::string> version;
  if (const Value* wanted = host::find_key(node.config, "version");
      wanted != nullptr && !wanted->is_null()) {
    version = host::as_string(*wanted);
  }
  co_return co_await registry_->get(host::as_string(*name), std::move(version));
}

async::Task<NodeOutput> SubworkflowNode::execute(const NodeDefinition& node,
                                                 const WorkflowContext& context) {
  const Value* recorded_depth = host::find_key(context.extensions, kDepthKey);
  const std::int64_t depth = recorded_depth != nullptr ? host::py_int(*recorded_depth) : 0;
  if (depth >= max_depth_) {
    co_return fail(node, "subworkflow depth exceeded (max " + std::to_string(max_depth_) + ")");
  }
  const std::shared_ptr<const WorkflowDefinition> definition = co_await resolve_definition(node);
  if (definition == nullptr) {
    co_return fail(node, "subworkflow not found (config 'workflow'/'definition')");
  }
  Value input;
  try {
    const Value* configured = host::find_key(node.config, "input");
    input = configured != nullptr ? resolve(*configured, context) : Value::object();
  } catch (const host::KeyError& missing) {
    co_return fail(node, std::string("unresolved '$' reference in 'input': ") + missing.what());
  }
  auto child = std::make_shared<WorkflowContext>(WorkflowContext{
      .workflow_id = context.workflow_id + ":" + node.name + ":" + host::uuid4_hex().substr(0, 6),
      .workflow_name = definition->name,
      .input = input.is_object() ? std::move(input) : Value::object(),
      .user_id = context.user_id,
      .session_id = context.session_id,
      .tenant_id = context.tenant_id,
      .extensions = context.extensions.is_object() ? context.extensions : Value::object()});
  child->extensions[std::string(kDepthKey)] = depth + 1;

  const std::shared_ptr<WorkflowEngine> engine = engine_.lock();
  if (engine == nullptr) throw host::RuntimeError("the subworkflow node's engine no longer exists");
  auto failed_nodes = std::make_shared<std::vector<std::string>>();
  const WorkflowResult result = co_await engine->execute_workflow(
      *definition, child, {.on_event = [failed_nodes](const WorkflowChunk& chunk) {
        return capture_failure(failed_nodes, chunk);
      }});

  const bool completed = result.status == WorkflowStatus::COMPLETED;
  const std::string& status = host::to_string(result.status);
  NodeOutput output{.node_name = node.name,
                    .success = completed,
                    .output = Value{{"output", result.output}, {"status", status}}};
  if (!completed) {
    output.error = result.error             ? result.error->message
                   : !failed_nodes->empty() ? failed_nodes->back()
                                            : "subworkflow status: " + status;
  }
  co_return output;
}

async::Task<bool> SubworkflowNode::validate(const NodeDefinition& node) {
  const Value* name = host::find_key(node.config, "workflow");
  if (name != nullptr && host::truthy(*name)) co_return true;
  const Value* inline_definition = host::find_key(node.config, "definition");
  co_return inline_definition != nullptr&& host::truthy(*inline_definition);
}

}  // namespace korvel::runtime::workflow::nodes
