#include "korvel/tools/validators.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/value.hpp"

namespace korvel::tools {

namespace {

constexpr const char* kSchemaCode = "TOOL_ARGUMENT_SCHEMA";

ValidationResult invalid(std::string message) {
  return {.valid = false, .error = std::move(message), .error_code = kSchemaCode};
}

bool type_matches(const Value& value, const std::string& type) {
  if (type == "string") return value.is_string();
  if (type == "integer") return value.is_number_integer();
  if (type == "number") return value.is_number();
  if (type == "boolean") return value.is_boolean();
  if (type == "array") return value.is_array();
  if (type == "object") return value.is_object();
  return true;
}

// A message when `value` does not fit `spec`, or nothing.
std::optional<std::string> check_value(const std::string& name, const Value& value,
                                       const Value& spec) {
  const auto type = spec.find("type");
  if (type == spec.end() || !type->is_string()) return std::nullopt;
  const auto& declared = type->get_ref<const std::string&>();
  if (!type_matches(value, declared)) {
    return fmt::format("argument '{}' must be {}, got {}", name, declared, host::type_name(value));
  }
  if (declared == "array" && value.is_array()) {
    const auto items = spec.find("items");
    if (items != spec.end() && items->is_object()) {
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (auto message = check_value(fmt::format("{}[{}]", name, i), value[i], *items)) {
          return message;
        }
      }
    }
  }
  return std::nullopt;
}

std::string sorted_joined(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return fmt::format("{}", fmt::join(names, ", "));
}

}  // namespace

ValidationResult SchemaValidator::check(const Value& arguments_in,
                                        const Value& input_schema) const {
  static const Value kEmpty = Value::object();
  const Value& schema = input_schema.is_null() ? kEmpty : input_schema;
  if (!schema.is_object()) {
    throw TypeError(fmt::format("input_schema must be a map, got {}", host::repr(schema)));
  }
  const auto properties_it = schema.find("properties");
  if (properties_it == schema.end() || !properties_it->is_object()) return {.valid = true};
  const Value& properties = *properties_it;

  // Absent or empty arguments count as an empty map.
  const Value& arguments = host::truthy(arguments_in) ? arguments_in : kEmpty;
  if (!arguments.is_object()) {
    return invalid(fmt::format("arguments must be an object, got {}", host::type_name(arguments)));
  }

  if (const auto required = schema.find("required");
      required != schema.end() && required->is_array()) {
    std::vector<std::string> missing;
    for (const Value& name : *required) {
      const std::string text = host::str_form(name);
      if (!arguments.contains(text)) missing.push_back(text);
    }
    if (!missing.empty()) {
      return invalid("missing required argument(s): " + sorted_joined(std::move(missing)));
    }
  }

  const auto additional = schema.find("additionalProperties");
  const bool additional_given = additional != schema.end() && !additional->is_null();
  if (!additional_given && properties.empty()) return {.valid = true};
  const bool refuse_unknown = additional_given ? !host::truthy(*additional) : strict_;
  if (refuse_unknown) {
    std::vector<std::string> unknown;
    for (const auto& [key, _] : arguments.items()) {
      if (!properties.contains(key)) unknown.push_back(key);
    }
    if (!unknown.empty()) {
      return invalid("unknown argument(s): " + sorted_joined(std::move(unknown)));
    }
  }

  for (const auto& [key, value] : arguments.items()) {
    const auto spec = properties.find(key);
    if (spec == properties.end() || !spec->is_object()) continue;
    if (auto message = check_value(key, value, *spec)) return invalid(std::move(*message));
  }
  return {.valid = true};
}

async::Task<ValidationResult> SchemaValidator::validate(const core::ToolCall& call,
                                                        const ToolDescriptor& descriptor,
                                                        ToolContextPtr) {
  co_return check(call.arguments, descriptor.input_schema);
}

}  // namespace korvel::tools
