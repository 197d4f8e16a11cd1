#include "korvel/runtime/workflow/contracts.hpp"

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "korvel/host/errors.hpp"

namespace korvel::runtime::workflow {
namespace {

// Typed reads of one record's map form. A missing key takes the caller's default; a present key
// of the wrong kind is a TypeError naming record and key.
class MapReader {
 public:
  MapReader(const Value& data, std::string_view record) : data_(data), record_(record) {
    if (!data.is_object()) {
      throw host::TypeError(
          fmt::format("{}: expected dict, got {}", record_, host::type_name(data)));
    }
  }

  std::string required_text(std::string_view key) const {
    return text(key, host::at_key(data_, key));
  }

  std::string text_or(std::string_view key, std::string_view fallback) const {
    const Value* value = find(key);
    return value ? text(key, *value) : std::string(fallback);
  }

  std::optional<std::string> optional_text(std::string_view key) const {
    const Value* value = find(key);
    if (!value || value->is_null()) return std::nullopt;
    return text(key, *value);
  }

  // Missing, null and an empty map give a new empty map.
  Value map(std::string_view key) const {
    const Value* value = find(key);
    if (!value || value->is_null()) return Value::object();
    if (!value->is_object()) refuse(key, "dict", *value);
    return *value;
  }

  // Missing gives null; null and maps are kept.
  Value optional_map(std::string_view key) const {
    const Value* value = find(key);
    if (!value) return nullptr;
    if (!value->is_null() && !value->is_object()) refuse(key, "dict", *value);
    return *value;
  }

  // Null, int or float, kept as given.
  Value optional_number(std::string_view key) const {
    const Value* value = find(key);
    if (!value) return nullptr;
    if (!value->is_null() && !host::is_number(*value)) refuse(key, "float", *value);
    return *value;
  }

  std::vector<std::string> text_list(std::string_view key) const {
    std::vector<std::string> out;
    const Value* value = find(key);
    if (!value || value->is_null()) return out;
    if (!value->is_array()) refuse(key, "list", *value);
    out.reserve(value->size());
    for (std::size_t i = 0; i < value->size(); ++i) {
      const Value& element = (*value)[i];
      if (!element.is_string()) refuse(fmt::format("{}[{}]", key, i), "str", element);
      out.push_back(element.get<std::string>());
    }
    return out;
  }

  std::int64_t int_or(std::string_view key, std::int64_t fallback) const {
    const Value* value = find(key);
    return value ? integer(key, *value) : fallback;
  }

  std::optional<std::int64_t> optional_int(std::string_view key) const {
    const Value* value = find(key);
    if (!value || value->is_null()) return std::nullopt;
    return integer(key, *value);
  }

  bool bool_or(std::string_view key, bool fallback) const {
    const Value* value = find(key);
    if (!value) return fallback;
    if (!value->is_boolean()) refuse(key, "bool", *value);
    return value->get<bool>();
  }

  // Missing gives an empty list; anything but a list (null included) is refused. Each element
  // must be a map.
  const Value* record_list(std::string_view key) const {
    const Value* value = find(key);
    if (!value) return nullptr;
    if (!value->is_array()) refuse(key, "list", *value);
    for (std::size_t i = 0; i < value->size(); ++i) {
      if (!(*value)[i].is_object()) refuse(fmt::format("{}[{}]", key, i), "dict", (*value)[i]);
    }
    return value;
  }

  OrderedMap<std::string, std::string> text_map(std::string_view key) const {
    OrderedMap<std::string, std::string> out;
    const Value* value = find(key);
    if (!value || value->is_null()) return out;
    if (!value->is_object()) refuse(key, "dict", *value);
    for (const auto& [name, entry] : value->items()) {
      if (!entry.is_string())
        refuse(fmt::format("{}[{}]", key, host::repr_string(name)), "str", entry);
      out.insert_or_assign(name, entry.get<std::string>());
    }
    return out;
  }

  const Value* find(std::string_view key) const { return host::find_key(data_, key); }

  [[noreturn]] void refuse(std::string_view key, std::string_view expected,
                           const Value& got) const {
    throw host::TypeError(
        fmt::format("{}.{}: expected {}, got {}", record_, key, expected, host::type_name(got)));
  }

 private:
  std::string text(std::string_view key, const Value& value) const {
    if (!value.is_string()) refuse(key, "str", value);
    return value.get<std::string>();
  }

  std::int64_t integer(std::string_view key, const Value& value) const {
    if (!host::is_int(value)) refuse(key, "int", value);
    return host::as_int(value);
  }

  const Value& data_;
  std::string_view record_;
};

}  // namespace

Value NodeDefinition::to_dict() const { return host::to_value(*this); }

NodeDefinition NodeDefinition::from_dict(const Value& data) {
  MapReader read(data, "NodeDefinition");
  NodeDefinition node;
  node.name = read.required_text("name");
  node.node_type = read.required_text("node_type");
  node.config = read.map("config");
  node.timeout = read.optional_number("timeout");
  node.retry_policy = read.optional_map("retry_policy");
  node.compensation = read.optional_map("compensation");
  node.dependencies = read.text_list("dependencies");
  node.max_visits = read.int_or("max_visits", 1);
  node.metadata = read.map("metadata");
  return node;
}

Value EdgeDefinition::to_dict() const { return host::to_value(*this); }

EdgeDefinition EdgeDefinition::from_dict(const Value& data) {
  MapReader read(data, "EdgeDefinition");
  EdgeDefinition edge;
  edge.source = read.required_text("source");
  edge.target = read.required_text("target");
  edge.edge_type = read.text_or("edge_type", "success");
  if (const Value* condition = read.find("condition"); condition && !condition->is_string()) {
    // An empty-or-zero condition routes like none at all; other kinds cannot be evaluated.
    if (host::truthy(*condition)) read.refuse("condition", "str", *condition);
  } else {
    edge.condition = read.optional_text("condition");
  }
  edge.config = read.map("config");
  edge.metadata = read.map("metadata");
  return edge;
}

Value WorkflowDefinition::to_dict() const { return host::to_value(*this); }

WorkflowDefinition WorkflowDefinition::from_dict(const Value& data) {
  MapReader read(data, "WorkflowDefinition");
  WorkflowDefinition definition;
  definition.name = read.required_text("name");
  definition.version = read.text_or("version", "1.0.0");
  definition.description = read.text_or("description", "");
  if (const Value* nodes = read.record_list("nodes")) {
    definition.nodes.reserve(nodes->size());
    for (const Value& node : *nodes) definition.nodes.push_back(NodeDefinition::from_dict(node));
  }
  if (const Value* edges = read.record_list("edges")) {
    definition.edges.reserve(edges->size());
    for (const Value& edge : *edges) definition.edges.push_back(EdgeDefinition::from_dict(edge));
  }
  definition.input_schema = read.optional_map("input_schema");
  definition.output_schema = read.optional_map("output_schema");
  definition.variables = read.map("variables");
  definition.tags = read.text_list("tags");
  definition.category = read.optional_text("category");
  definition.enabled = read.bool_or("enabled", true);
  definition.max_concurrency = read.optional_int("max_concurrency");
  definition.channels = read.text_map("channels");
  definition.channel_defaults = read.map("channel_defaults");
  definition.max_total_visits = read.optional_int("max_total_visits");
  definition.metadata = read.map("metadata");
  return definition;
}

}  // namespace korvel::runtime::workflow
