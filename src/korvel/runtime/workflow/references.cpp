#include "korvel/runtime/workflow/references.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"

namespace korvel::runtime::workflow {

namespace {

[[noreturn]] void missing(std::string_view key) { throw KeyError(host::repr(Value(key))); }

const Value& entry(const Value& map, std::string_view key) {
  if (map.is_object()) {
    auto found = map.find(key);
    if (found != map.end()) return *found;
  }
  missing(key);
}

// The value a text names, or nullptr when the text is no reference.
const Value* referenced(std::string_view text, const WorkflowContext& context) {
  if (text.empty() || text.front() != '$') return nullptr;
  auto rest_after = [&](std::string_view prefix) -> std::optional<std::string_view> {
    if (!text.starts_with(prefix)) return std::nullopt;
    return text.substr(prefix.size());
  };
  if (auto key = rest_after("$input.")) return &entry(context.input, *key);
  if (auto key = rest_after("$var.")) return &entry(context.variables, *key);
  if (auto key = rest_after("$state.")) return &entry(context.channels, *key);
  if (auto key = rest_after("$channels.")) return &entry(context.channels, *key);
  if (auto rest = rest_after("$nodes.")) {
    const std::size_t dot = rest->find('.');
    const std::string_view node = rest->substr(0, dot);
    const std::string_view key = dot == std::string_view::npos ? "" : rest->substr(dot + 1);
    const NodeOutput* output = context.node_outputs.get(node);
    if (output == nullptr) missing(node);
    return &entry(output->output, key);
  }
  return nullptr;
}

}  // namespace

Value resolve(const Value& value, const WorkflowContext& context) {
  if (value.is_string()) {
    const Value* found = referenced(value.get_ref<const std::string&>(), context);
    return found != nullptr ? *found : value;
  }
  if (value.is_object()) {
    Value resolved = Value::object();
    auto& entries = resolved.get_ref<Value::object_t&>();
    entries.reserve(value.size());
    // The source's keys are distinct: appending skips the map's look-up per key.
    for (const auto& [key, item] : value.get_ref<const Value::object_t&>()) {
      entries.emplace_back(key, resolve(item, context));
    }
    return resolved;
  }
  if (value.is_array()) {
    Value resolved = Value::array();
    auto& items = resolved.get_ref<Value::array_t&>();
    items.reserve(value.size());
    for (const Value& item : value) items.push_back(resolve(item, context));
    return resolved;
  }
  return value;
}

ConfigEntry resolve_config_entry(const NodeDefinition& node, std::string_view key,
                                 const WorkflowContext& context, std::optional<Value> absent) {
  const Value* configured = host::find_key(node.config, key);
  if (configured == nullptr) {
    if (absent) return {.value = std::move(*absent)};
    return {.failure = fail(node, "missing '" + std::string(key) + "' in config")};
  }
  try {
    return {.value = resolve(*configured, context)};
  } catch (const KeyError& missing) {
    return {.failure =
                fail(node, std::string("unresolved '$' reference in config: ") + missing.what())};
  }
}

NodeOutput fail(const NodeDefinition& node, std::string message) {
  return NodeOutput{.node_name = node.name, .success = false, .error = std::move(message)};
}

Value scope(const WorkflowContext& context) {
  Value merged = Value::object();
  for (const Value* source : {&context.input, &context.variables}) {
    if (!source->is_object()) continue;
    for (const auto& [key, item] : source->items()) merged[key] = item;
  }
  return merged;
}

}  // namespace korvel::runtime::workflow
