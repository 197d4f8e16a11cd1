#include "korvel/tools/schema.hpp"

#include <fmt/format.h>

namespace korvel::tools {

Value annotation_to_schema(const TypeDescriptor& type, const std::string& param) {
  using K = TypeDescriptor::Kind;
  switch (type.kind) {
    case K::STRING:
      return Value{{"type", "string"}};
    case K::INTEGER:
      return Value{{"type", "integer"}};
    case K::NUMBER:
      return Value{{"type", "number"}};
    case K::BOOLEAN:
      return Value{{"type", "boolean"}};
    case K::MAP:
      return Value{{"type", "object"}};
    case K::LIST: {
      Value fragment{{"type", "array"}};
      if (!type.args.empty()) fragment["items"] = annotation_to_schema(type.args.front(), param);
      return fragment;
    }
    case K::UNION: {
      std::vector<const TypeDescriptor*> members;
      for (const auto& member : type.args) {
        if (member.kind != K::NONE) members.push_back(&member);
      }
      if (members.size() == 1) return annotation_to_schema(*members.front(), param);
      throw ToolSchemaError(
          fmt::format("parameter '{}': unions other than 'X | None' are not supported", param));
    }
    case K::NONE:
    case K::OTHER:
      break;
  }
  throw ToolSchemaError(fmt::format(
      "parameter '{}': unsupported annotation {} (supported: str, int, float, bool, list, dict, "
      "list[X], dict[...], X | None)",
      param, type.printable));
}

Value build_input_schema(const std::vector<ParameterInfo>& params) {
  Value properties = Value::object();
  Value required = Value::array();
  for (const auto& param : params) {
    if (param.kind != ParameterInfo::Kind::ORDINARY) {
      throw ToolSchemaError(
          fmt::format("parameter '{}': *args/**kwargs are not supported", param.name));
    }
    if (!param.type) {
      throw ToolSchemaError(fmt::format("parameter '{}': missing type annotation", param.name));
    }
    Value fragment = annotation_to_schema(*param.type, param.name);
    if (param.default_) {
      fragment["default"] = *param.default_;
    } else {
      required.push_back(param.name);
    }
    properties[param.name] = std::move(fragment);
  }
  Value schema{{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) schema["required"] = std::move(required);
  return schema;
}

}  // namespace korvel::tools
