#include "korvel/providers/internal/protocol_common.hpp"

#include <fmt/format.h>

#include "korvel/host/errors.hpp"

namespace korvel::providers::internal {

Value map_options(const OptionTable& table, const Value& options) {
  Value mapped = Value::object();
  for (const auto& [name, key] : table) {
    if (const Value* value = find_key(options, name)) mapped[std::string(key)] = *value;
  }
  return mapped;
}

std::string call_model(const Value& options, const std::string& configured) {
  const Value* model = find_key(options, "model");
  if (model && model->is_string() && !model->get_ref<const std::string&>().empty()) {
    return model->get<std::string>();
  }
  return configured;
}

const Value& entry_or_null(const Value& map, std::string_view key) {
  static const Value null_value = nullptr;
  if (!map.is_object()) return null_value;
  const Value* value = find_key(map, key);
  return value ? *value : null_value;
}

Value entry_or(const Value& map, std::string_view key, Value fallback) {
  const Value* value = find_key(map, key);
  return value ? *value : std::move(fallback);
}

const Value& as_list(const Value& value, std::string_view key) {
  if (!value.is_array()) {
    throw TypeError(fmt::format("'{}' must be a list, got {}", key, host::type_name(value)));
  }
  return value;
}

const Value& as_map(const Value& value, std::string_view key) {
  if (!value.is_object()) {
    throw TypeError(fmt::format("'{}' must be a dict, got {}", key, host::type_name(value)));
  }
  return value;
}

const Value& as_reply(const Value& answer) {
  if (!answer.is_object()) {
    throw TypeError(fmt::format("a reply must be a JSON object, got {}", host::type_name(answer)));
  }
  return answer;
}

}  // namespace korvel::providers::internal
