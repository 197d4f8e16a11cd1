// The chat-completions protocol: wire messages, generation options, tool choice and response
// format mapping, the reading of answers, of streamed chunks and of embedding replies. Pure
// functions on values; no I/O.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "korvel/host/value.hpp"
#include "korvel/providers/base.hpp"

namespace korvel::providers::internal::openai {

// One wire message per message, in order. Raises KeyError for a call map without "id", "name" or
// "arguments".
Value messages_to_dicts(const MessageList& messages);

// The wire entries of the caller's named options.
Value generation_options(const Value& options);

// "auto", "none" and "required" unchanged; any other text names a function; other values pass.
Value map_tool_choice(const Value& choice);

// A text or non-map value asks for "json_object"; a map typed "json_schema", "json_object" or
// "text" passes; any other map is a schema, wrapped as a strict "json_schema" named "response".
Value map_response_format(const Value& format);

// "model" (the options' "model" when given, else `model`), "messages", the generation entries.
Value conversation_payload(const MessageList& messages, const Value& options,
                           const std::string& model);

// The conversation payload plus "tools", "tool_choice" and "response_format" when asked for;
// "tool_choice" only beside tools. Raises NotImplementedError for images.
Value chat_payload(const MessageList& messages, const ChatParameters& parameters,
                   const Value& options, const std::string& model);

// "model", one user message holding the prompt, "stream": true, the generation entries.
Value stream_payload(const std::string& prompt, const Value& options, const std::string& model);

// The first choice's message content as text, a content list of parts giving its text parts
// joined in order (a thinking part, a part that is no map and a null text are no answer text);
// "" when absent or empty. Raises errors::ProviderError for an answer whose "error" entry says
// something (an empty one beside the answer is none); TypeError for an answer, a first choice or
// a "message" that is not a map, and for a content list without a text part; IndexError for an
// empty "choices".
std::string answer_text(const Value& answer);

// Text, tool calls, usage and finish reason of an answer; the text as `answer_text` reads it,
// except that a content list without a text part beside tool calls is no text. Raises as
// `answer_text` does, TypeError for "tool_calls" that are not a list, ValueError for tool-call
// arguments that are not JSON text.
ProviderResponse chat_response(Value answer);

// The text a streamed chunk carries, if any (of a delta of parts, its text parts). Raises
// errors::ProviderError for a chunk holding an "error" object, TypeError for a chunk that is not
// a map, IndexError for an empty "choices".
std::optional<std::string> chunk_text(const Value& chunk);

// The first vector of an embeddings reply. Raises errors::ProviderError for a reply whose "error"
// entry says something, ValueError when it holds no data.
Embedding first_embedding(const Value& reply);

// One vector per input, ordered by each item's "index". Raises errors::ProviderError as
// `first_embedding` does, ValueError when the count differs.
std::vector<Embedding> embeddings(const Value& reply, size_t expected);

}  // namespace korvel::providers::internal::openai
