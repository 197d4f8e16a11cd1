#include "korvel/providers/internal/message_view.hpp"

#include <type_traits>

#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/text.hpp"

namespace korvel::providers::internal {

namespace {

CallView call_from_record(const core::ToolCall& call) {
  return {.id = Value(call.id), .name = Value(call.name), .arguments = call.arguments};
}

CallView call_from_value(const Value& call) {
  CallView view;
  if (!call.is_object()) {
    throw TypeError("tool call must be a dict, got " + std::string(host::type_name(call)));
  }
  if (const Value* v = find_key(call, "id")) view.id = *v;
  if (const Value* v = find_key(call, "name")) view.name = *v;
  if (const Value* v = find_key(call, "arguments")) view.arguments = *v;
  if (const Value* v = find_key(call, "extras")) view.extras = *v;
  return view;
}

}  // namespace

MessageView view_of(const MessageRecord& message) {
  return std::visit(
      [](const auto& record) -> MessageView {
        using T = std::decay_t<decltype(record)>;
        if constexpr (std::is_same_v<T, core::Message>) {
          return {.role = record.role,
                  .content = record.content,
                  .metadata = record.metadata.is_object() ? record.metadata : Value::object()};
        } else {
          MessageView view{.role = host::to_string(record.role),
                           .content = host::to_value(record.content),
                           .tool_call_id = record.tool_call_id,
                           .name = record.name};
          for (const core::ToolCall& call : record.tool_calls) {
            view.field_calls.push_back(call_from_record(call));
          }
          return view;
        }
      },
      message);
}

std::string content_text(const MessageRecord& message) {
  Value content = view_of(message).content;
  if (content.is_null()) return "";
  if (content.is_string()) return content.get<std::string>();
  throw TypeError("message content must be str, got " + std::string(host::type_name(content)));
}

std::vector<CallView> calls_of(const MessageView& message) {
  const Value* listed = find_key(message.metadata, "tool_calls");
  if (listed && truthy(*listed)) {
    if (!listed->is_array()) {
      throw TypeError("metadata['tool_calls'] must be a list, got " +
                      std::string(host::type_name(*listed)));
    }
    std::vector<CallView> calls;
    for (const Value& call : *listed) calls.push_back(call_from_value(call));
    return calls;
  }
  return message.field_calls;
}

const Value& required(const std::optional<Value>& entry, std::string_view key) {
  if (!entry) throw KeyError(host::repr_string(key));
  return *entry;
}

std::optional<std::string> metadata_or_field(const MessageView& message, std::string_view key,
                                             const std::optional<std::string>& field) {
  const Value* value = find_key(message.metadata, key);
  if (value && truthy(*value)) return host::str_form(*value);
  if (field && !field->empty()) return field;
  return std::nullopt;
}

}  // namespace korvel::providers::internal
