// The generateContent-style protocol: contents, generation configuration, function declarations,
// tool configuration, response schema and images built from the library's inputs, and the
// reading of answers and streamed events. Pure functions on values; no I/O.
#pragma once

#include <optional>
#include <string>

#include "korvel/host/value.hpp"
#include "korvel/providers/base.hpp"

namespace korvel::providers::internal::gemini {

// One "user" entry holding the prompt as its text part.
Value prompt_contents(const std::string& prompt);

// Plain-text contents: one entry per message, "user" for user and system turns, "model" for every
// other role, the content as one text part.
Value conversation_contents(const MessageList& messages);

// The request pieces of a tool-capable chat.
struct ChatRequest {
  Value contents = Value::array();
  Value generation_config = Value::object();  // empty: not sent
  Value tools = nullptr;                      // null: not sent
  Value tool_config = nullptr;                // null: not sent
};

// Raises TypeError for multi-part content, a malformed image or a response format that is not a
// schema map; ValueError for a tool result without a tool name or a schema with "$ref"/"$defs";
// KeyError for a tool description or call map without "name".
ChatRequest chat_request(const MessageList& messages, const ChatParameters& parameters,
                         const Value& options);

// The generationConfig map for the caller's named options.
Value generation_config(const Value& options);

// The request body: "contents", then each non-empty piece.
Value request_body(const Value& contents, const Value& generation_config, const Value& tools,
                   const Value& tool_config);

// The schema with the keywords the vendor does not take removed at every schema level (property
// names are kept). Raises ValueError for "$ref"/"$defs".
Value sanitize_schema(const Value& schema);

// The non-thought text parts of the first candidate, joined; "" when there are none. Raises
// errors::ProviderError for an answer whose "error" entry says something (an empty one beside a
// candidate is none); TypeError for an answer, a candidate or a "content" that is not a map, or
// "parts" that are not a list.
std::string answer_text(const Value& answer);

// Text, tool calls (with their thought signatures), usage and finish reason of an answer.
// Raises as `answer_text` does.
ProviderResponse chat_response(Value answer);

// The text a streamed event carries ("" when none). Raises errors::ProviderError when the event
// holds an "error" member, TypeError for an event that is not a map.
std::string event_text(const Value& event);

}  // namespace korvel::providers::internal::gemini
