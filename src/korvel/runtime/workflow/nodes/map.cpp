#include "korvel/runtime/workflow/nodes/map.hpp"

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvel/async/cancellation_reason.hpp"
#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/async/gather.hpp"
#include "korvel/async/semaphore.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/workflow/references.hpp"

namespace korvel::runtime::workflow::nodes {

namespace {

const Value& require_map(const Value& value, std::string_view what) {
  if (!value.is_object()) {
    throw host::TypeError(std::string(what) + " must be a dict, not " +
                          std::string(host::type_name(value)));
  }
  return value;
}

// The element's own context: the run's identity and one-level copies of its maps, the element in
// the input, and no node outputs (a body sees nothing of the run's earlier nodes).
WorkflowContext child_context(const WorkflowContext& parent, const std::string& item_key,
                              Value element) {
  WorkflowContext child{.workflow_id = parent.workflow_id,
                        .workflow_name = parent.workflow_name,
                        .input = require_map(parent.input, "input"),
                        .variables = parent.variables,
                        .channels = parent.channels,
                        .user_id = parent.user_id,
                        .session_id = parent.session_id,
                        .tenant_id = parent.tenant_id,
                        .extensions = parent.extensions};
  child.input[item_key] = std::move(element);
  return child;
}

NodeDefinition body_node(const NodeDefinition& map_node, const Value& body,
                         const std::string& item_key, const Value& element) {
  NodeDefinition node{.name = map_node.name + ":body"};
  if (host::find_key(body, "subworkflow") != nullptr) {
    const Value* fixed = host::find_key(body, "input");
    Value input = fixed != nullptr ? require_map(*fixed, "body input") : Value::object();
    input[item_key] = element;
    node.node_type = "subworkflow";
    node.config =
        Value{{"workflow", host::at_key(body, "subworkflow")}, {"input", std::move(input)}};
  } else {
    node.node_type = host::as_string(host::at_key(body, "node_type"));
    const Value* config = host::find_key(body, "config");
    node.config = config != nullptr ? require_map(*config, "body config") : Value::object();
  }
  return node;
}

// One element's run. A node body is the same for every element, so it comes built as
// `shared_body`; a sub-workflow body holds the element and is built here. The map node's execution
// awaits every element run, so `map_node`, `body`, `shared_body`, `parent` and `permits` outlive
// it.
async::Task<NodeOutput> run_element(std::weak_ptr<WorkflowEngine> engine,
                                    const NodeDefinition* map_node, const Value* body,
                                    const NodeDefinition* shared_body,
                                    const WorkflowContext* parent, std::string item_key,
                                    Value element, async::Semaphore* permits) {
  std::optional<NodeDefinition> own_body;
  if (shared_body == nullptr) own_body = body_node(*map_node, *body, item_key, element);
  const NodeDefinition& node = shared_body != nullptr ? *shared_body : *own_body;
  const WorkflowContext context = child_context(*parent, item_key, std::move(element));
  async::CancelMark mark;
  try {
    std::optional<async::SemaphoreGuard> permit;
    if (permits != nullptr) permit.emplace(co_await permits->scoped());
    const std::shared_ptr<WorkflowEngine> runner = engine.lock();
    if (runner == nullptr) throw host::RuntimeError("the map node's engine no longer exists");
    co_return co_await runner->execute_node(node, context);
  } catch (const std::exception& error) {
    co_return NodeOutput{.node_name = node.name, .success = false, .error = error.what()};
  } catch (const async::CancelledError& own) {
    // Not the map's cancel (that reaches every element): the element's own failure.
    if (mark.caller_cancelled()) throw;
    co_return NodeOutput{
        .node_name = node.name, .success = false, .error = async::cancellation_reason(own)};
  }
}

}  // namespace

MapNode::MapNode(std::weak_ptr<WorkflowEngine> engine) : engine_(std::move(engine)) {}

async::Task<NodeOutput> MapNode::execute(const NodeDefinition& node,
                                         const WorkflowContext& context) {
  const Value* over = host::find_key(node.config, "over");
  const Value* body = host::find_key(node.config, "body");
  if (over == nullptr || body == nullptr) {
    co_return fail(node, "map node needs 'over' and 'body' in config");
  }
  Value elements;
  try {
    elements = resolve(*over, context);
  } catch (const host::KeyError& missing) {
    co_return fail(node, std::string("unresolved '$' reference in 'over': ") + missing.what());
  }
  if (!elements.is_array()) co_return fail(node, "'over' did not resolve to a list");
  const Value* item_key = host::find_key(node.config, "item_key");
  const std::string key = item_key != nullptr ? host::as_string(*item_key) : "item";
  std::optional<async::Semaphore> permits;
  if (const Value* bound = host::find_key(node.config, "max_concurrency");
      bound != nullptr && !bound->is_null() && host::truthy(*bound)) {
    permits.emplace(host::as_int(*bound));
  }
  async::Semaphore* shared_permits = permits ? &*permits : nullptr;

  std::optional<NodeDefinition> shared_body;
  if (!elements.empty() && host::find_key(*body, "subworkflow") == nullptr) {
    shared_body = body_node(node, *body, key, nullptr);
  }
  const NodeDefinition* shared = shared_body ? &*shared_body : nullptr;

  std::vector<async::Task<NodeOutput>> runs;
  runs.reserve(elements.size());
  for (Value& element : elements) {
    runs.push_back(run_element(engine_, &node, body, shared, &context, key, std::move(element),
                               shared_permits));
  }
  std::vector<NodeOutput> results = co_await async::gather(std::move(runs));

  for (const NodeOutput& result : results) {
    if (!result.success) {
      co_return fail(
          node, result.error.value_or("").empty() ? "a map body execution failed" : *result.error);
    }
  }
  Value outputs = Value::array();
  for (NodeOutput& result : results) outputs.push_back(std::move(result.output));
  const auto count = static_cast<std::int64_t>(results.size());
  co_return NodeOutput{.node_name = node.name,
                       .success = true,
                       .output = Value{{"results", std::move(outputs)}, {"count", count}}};
}

async::Task<bool> MapNode::validate(const NodeDefinition& node) {
  const Value* over = host::find_key(node.config, "over");
  if (over == nullptr || !host::truthy(*over)) co_return false;
  const Value* body = host::find_key(node.config, "body");
  if (body == nullptr || !body->is_object() ||
      (host::find_key(*body, "node_type") == nullptr &&
       host::find_key(*body, "subworkflow") == nullptr)) {
    co_return false;
  }
  if (const Value* bound = host::find_key(node.config, "max_concurrency")) {
    co_return host::is_int(*bound) && host::as_int(*bound) >= 1;
  }
  co_return true;
}

}  // namespace korvel::runtime::workflow::nodes
