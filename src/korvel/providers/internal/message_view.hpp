// One reading of the two message kinds (core turn, chat message) and of the tool calls they
// carry, so each vendor mapping is written once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/host/value.hpp"
#include "korvel/providers/base.hpp"

namespace korvel::providers::internal {

// A tool call as a message carries it, from a metadata map or from a call record; an entry that
// the source lacks is absent.
struct CallView {
  std::optional<Value> id{};
  std::optional<Value> name{};
  std::optional<Value> arguments{};
  std::optional<Value> extras{};
};

// What the vendor mappings read of one message.
struct MessageView {
  std::string role{};                         // text form ("user", "tool", ...)
  Value content = nullptr;                    // null, text, or the list of parts
  Value metadata = Value::object();           // a map, empty when none
  std::optional<std::string> tool_call_id{};  // the chat message's own field
  std::optional<std::string> name{};          // the chat message's own field
  std::vector<CallView> field_calls{};        // the chat message's own tool calls
};

MessageView view_of(const MessageRecord& message);

// True for null and text content; multi-part contents are refused by the vendor mappings.
inline bool is_text_or_null(const Value& content) {
  return content.is_null() || content.is_string();
}

// The content as text for plain-text paths: "" for null; raises TypeError for a list of parts.
std::string content_text(const MessageRecord& message);

// The calls of `message`: the metadata's "tool_calls" when non-empty, else the message's own.
std::vector<CallView> calls_of(const MessageView& message);

// The entry of a call, raising KeyError (the key in display form) when absent.
const Value& required(const std::optional<Value>& entry, std::string_view key);

// The metadata text under `key` when present and non-empty, else the record's own field.
std::optional<std::string> metadata_or_field(const MessageView& message, std::string_view key,
                                             const std::optional<std::string>& field);

}  // namespace korvel::providers::internal
