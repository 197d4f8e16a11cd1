#include "korvel/capabilities/contract.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace korvel::capabilities {

bool is_instance(const Value& value, ValueType type) {
  switch (type) {
    case ValueType::NONE:
      return value.is_null();
    case ValueType::BOOL:
      return value.is_boolean();
    case ValueType::INT:
      return value.is_boolean() || host::is_int(value);
    case ValueType::FLOAT:
      return host::is_float(value);
    case ValueType::STR:
      return value.is_string();
    case ValueType::LIST:
      return value.is_array();
    case ValueType::DICT:
      return value.is_object();
    case ValueType::OBJECT:
      return true;
  }
  return false;
}

std::string_view short_name(ValueType type) {
  switch (type) {
    case ValueType::NONE:
      return "NoneType";
    case ValueType::BOOL:
      return "bool";
    case ValueType::INT:
      return "int";
    case ValueType::FLOAT:
      return "float";
    case ValueType::STR:
      return "str";
    case ValueType::LIST:
      return "list";
    case ValueType::DICT:
      return "dict";
    case ValueType::OBJECT:
      return "object";
  }
  return "object";
}

CapabilityContract::CapabilityContract(std::vector<ContractField> fields_in)
    : fields(std::move(fields_in)) {
  for (std::size_t i = 0; i < fields.size(); ++i) field_map_[fields[i].name] = i;
}

const ContractField* CapabilityContract::get_field(const std::string& name) const {
  auto it = field_map_.find(name);
  return it == field_map_.end() ? nullptr : &fields[it->second];
}

ValidationResult CapabilityContract::validate(const Value& data) const {
  std::vector<std::string> errors;
  for (const auto& field : fields) {
    const Value* value = data.is_object() ? host::find_key(data, field.name) : nullptr;
    if (!value) {
      if (field.required) errors.push_back("Missing required field: " + field.name);
      continue;
    }
    if (!is_instance(*value, field.type)) {
      errors.push_back(fmt::format("Invalid type for {}: expected {}, got {}", field.name,
                                   short_name(field.type), host::type_name(*value)));
      continue;
    }
    if (field.validator && !field.validator(*value))
      errors.push_back("Validation failed for " + field.name);
  }
  ValidationResult result{.valid = errors.empty()};
  if (!errors.empty()) result.error = fmt::format("{}", fmt::join(errors, "; "));
  return result;
}

}  // namespace korvel::capabilities
