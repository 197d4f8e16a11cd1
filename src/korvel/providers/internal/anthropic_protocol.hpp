// The Messages-style protocol: the request payload built from the library's messages, tools,
// tool choice, structured-output schema, images and generation options, and the reading of
// answers and of streamed events. Pure functions on values; no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "korvel/host/value.hpp"
#include "korvel/providers/base.hpp"

namespace korvel::providers::internal::anthropic {

// The request payload: "model" (the options' "model" when given, else `model`), "messages",
// the generation entries ("max_tokens" always), then "system", "tools", "tool_choice" (only
// beside tools) and "output_config" when asked for. Raises TypeError for multi-part content, a
// malformed image or a response format that is not a schema map; KeyError for a tool or call map
// without its name/id.
Value build_payload(const MessageList& messages, const ChatParameters& parameters,
                    const Value& options, const std::string& model, std::int64_t max_tokens);

// The text blocks of an answer joined; "" when there are none. Raises errors::ProviderError for
// an answer typed "error"; TypeError for an answer that is not a map, a "content" that is not a
// list or a block that is not a map.
std::string answer_text(const Value& answer);

// Text, tool calls, usage and finish reason of an answer; `raw` is the answer. Raises as
// `answer_text` does.
ProviderResponse chat_response(Value answer);

// The text a streamed event carries, if any. Raises errors::ProviderError for an "error"
// event, TypeError for an event that is not a map.
std::optional<std::string> event_text(const Value& event);

}  // namespace korvel::providers::internal::anthropic
