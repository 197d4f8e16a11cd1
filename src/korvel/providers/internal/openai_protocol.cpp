#include "korvel/providers/internal/openai_protocol.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cstdlib>

#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/text.hpp"
#include "korvel/providers/internal/message_view.hpp"
#include "korvel/providers/internal/protocol_common.hpp"
#include "korvel/providers/internal/vendor_errors.hpp"

namespace korvel::providers::internal::openai {

namespace {

const OptionTable kGenerationOptions = {
    {"temperature", "temperature"},
    {"top_p", "top_p"},
    {"max_tokens", "max_tokens"},
    {"max_output_tokens", "max_tokens"},
    {"stop", "stop"},
    {"stop_sequences", "stop"},
    {"frequency_penalty", "frequency_penalty"},
    {"presence_penalty", "presence_penalty"},
    {"seed", "seed"},
};

Value wire_call(const CallView& call) {
  return {{"id", required(call.id, "id")},
          {"type", "function"},
          {"function",
           {{"name", required(call.name, "name")},
            {"arguments", json_dumps(required(call.arguments, "arguments"))}}}};
}

const Value& empty_map() {
  static const Value empty = Value::object();
  return empty;
}

constexpr std::string_view kVendor = "OpenAI-compatible";

// `reply`, a one-shot answer held under `answer_key`, when it reports no error: a server may send
// an error object with a success status, and that is a failed call, never an empty answer.
const Value& checked_reply(const Value& reply, std::string_view answer_key) {
  if (const Value* error = reported_error(reply, answer_key)) {
    raise_vendor_error(kVendor, ErrorSite::reply, *error);
  }
  return reply;
}

// The first choice; an empty map when "choices" is absent.
const Value& first_choice(const Value& answer) {
  const Value* found = find_key(as_reply(answer), "choices");
  if (!found) return empty_map();
  const Value& choices = as_list(*found, "choices");
  if (choices.empty()) throw IndexError("list index out of range");
  return as_map(choices[0], "choices[0]");
}

// The choice's "message"; an empty map when absent.
const Value& message_of(const Value& choice) {
  const Value* message = find_key(choice, "message");
  return message ? as_map(*message, "message") : empty_map();
}

// The text parts of a content list joined in order; none when it holds no text part. Other parts
// (a reasoning server's thinking, images, a bare text some servers put beside tool calls) and a
// text part whose text is null are no answer text.
std::optional<std::string> joined_text_parts(const Value& parts) {
  std::string text;
  bool found = false;
  for (const Value& part : parts) {
    if (!part.is_object() || entry_or_null(part, "type") != "text") continue;
    const Value& fragment = entry_or_null(part, "text");
    if (fragment.is_null()) continue;
    if (!fragment.is_string()) {
      throw TypeError(
          fmt::format("'text' of a text part must be a str, got {}", host::type_name(fragment)));
    }
    text += fragment.get_ref<const std::string&>();
    found = true;
  }
  if (!found) return std::nullopt;
  return text;
}

// The answer text of a message: its "content" as text, or the text parts of a content list;
// none when the content is absent, null or an empty list. A list of parts without a text part
// answers nothing, so it is refused unless the message calls tools instead.
std::optional<std::string> message_text(const Value& message) {
  const Value& content = entry_or_null(message, "content");
  if (content.is_null()) return std::nullopt;
  if (!content.is_array()) return host::str_form(content);
  if (content.empty()) return std::nullopt;
  std::optional<std::string> text = joined_text_parts(content);
  if (!text && !truthy(entry_or_null(message, "tool_calls"))) {
    throw TypeError("'content' holds no text part");
  }
  return text;
}

std::int64_t count(const Value& usage, std::string_view key) {
  const Value& value = entry_or_null(usage, key);
  return value.is_null() ? 0 : as_int(value);
}

std::string quoted_or_unknown(const Value* value) {
  return value ? host::repr(*value) : host::repr_string("<unknown>");
}

ProviderToolCall tool_call(const Value& call) {
  const Value& function = at_key(call, "function");
  Value raw = entry_or(function, "arguments", "{}");
  if (!truthy(raw)) raw = "{}";
  if (!raw.is_string()) {
    throw TypeError("the JSON object must be str, bytes or bytearray, not " +
                    std::string(host::type_name(raw)));
  }
  Value arguments;
  try {
    arguments = json_loads(raw.get_ref<const std::string&>());
  } catch (const ValueError&) {
    std::throw_with_nested(ValueError("tool call " + quoted_or_unknown(find_key(call, "id")) +
                                      " (" + quoted_or_unknown(find_key(function, "name")) +
                                      ") returned malformed JSON arguments: " + host::repr(raw)));
  }
  return {.id = host::str_form(entry_or(call, "id", "")),
          .name = host::str_form(at_key(function, "name")),
          .arguments = std::move(arguments)};
}

double element(const Value& value) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    char* end = nullptr;
    double parsed = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size()) {
      throw ValueError("could not convert string to float: " + host::repr(value));
    }
    return parsed;
  }
  return as_float(value);
}

Embedding vector_of(const Value& item) {
  const Value& numbers = as_list(at_key(item, "embedding"), "embedding");
  Embedding vector;
  vector.reserve(numbers.size());
  for (const Value& number : numbers) vector.push_back(element(number));
  return vector;
}

// The reply's "data" list; absent or empty reads as an empty list.
const Value& data_of(const Value& reply) {
  static const Value none = Value::array();
  const Value& data = entry_or_null(checked_reply(reply, "data"), "data");
  return truthy(data) ? as_list(data, "data") : none;
}

}  // namespace

Value messages_to_dicts(const MessageList& messages) {
  Value wire = Value::array();
  for (const MessageRecord& record : messages) {
    MessageView message = view_of(record);
    if (message.role == "tool") {
      std::optional<std::string> id =
          metadata_or_field(message, "tool_call_id", message.tool_call_id);
      wire.push_back(
          {{"role", "tool"}, {"tool_call_id", id.value_or("")}, {"content", message.content}});
      continue;
    }
    Value entry = {{"role", message.role}, {"content", message.content}};
    std::vector<CallView> calls = calls_of(message);
    if (message.role == "assistant" && !calls.empty()) {
      Value wire_calls = Value::array();
      for (const CallView& call : calls) wire_calls.push_back(wire_call(call));
      if (!truthy(message.content)) entry["content"] = nullptr;
      entry["tool_calls"] = std::move(wire_calls);
    }
    wire.push_back(std::move(entry));
  }
  return wire;
}

Value generation_options(const Value& options) { return map_options(kGenerationOptions, options); }

Value map_tool_choice(const Value& choice) {
  if (!choice.is_string()) return choice;
  const auto& text = choice.get_ref<const std::string&>();
  if (text == "auto" || text == "none" || text == "required") return choice;
  return {{"type", "function"}, {"function", {{"name", text}}}};
}

Value map_response_format(const Value& format) {
  if (!format.is_object()) return {{"type", "json_object"}};
  const Value& type = entry_or_null(format, "type");
  if (type == "json_schema" || type == "json_object" || type == "text") return format;
  return {{"type", "json_schema"},
          {"json_schema", {{"name", "response"}, {"schema", format}, {"strict", true}}}};
}

Value conversation_payload(const MessageList& messages, const Value& options,
                           const std::string& model) {
  Value payload = {{"model", call_model(options, model)},
                   {"messages", messages_to_dicts(messages)}};
  const Value generation = generation_options(options);
  for (const auto& [key, value] : generation.items()) payload[key] = value;
  return payload;
}

Value chat_payload(const MessageList& messages, const ChatParameters& parameters,
                   const Value& options, const std::string& model) {
  if (parameters.images && !parameters.images->empty()) {
    throw NotImplementedError("image input is out of scope for OpenAICompatibleProvider");
  }
  Value payload = conversation_payload(messages, options, model);
  if (parameters.tools && !parameters.tools->empty()) {
    Value tools = Value::array();
    for (const Value& tool : *parameters.tools) {
      tools.push_back({{"type", "function"}, {"function", tool}});
    }
    payload["tools"] = std::move(tools);
    // Only beside tools: the vendor refuses a tool choice with none ("'tool_choice' is only
    // allowed when 'tools' are specified"), and without tools there is nothing to choose.
    if (!parameters.tool_choice.is_null()) {
      payload["tool_choice"] = map_tool_choice(parameters.tool_choice);
    }
  }
  if (!parameters.response_format.is_null()) {
    payload["response_format"] = map_response_format(parameters.response_format);
  }
  return payload;
}

Value stream_payload(const std::string& prompt, const Value& options, const std::string& model) {
  Value payload = {{"model", call_model(options, model)},
                   {"messages", Value::array({{{"role", "user"}, {"content", prompt}}})},
                   {"stream", true}};
  const Value generation = generation_options(options);
  for (const auto& [key, value] : generation.items()) payload[key] = value;
  return payload;
}

std::string answer_text(const Value& answer) {
  const Value& message = message_of(first_choice(checked_reply(answer, "choices")));
  if (!truthy(entry_or_null(message, "content"))) return "";
  return message_text(message).value_or("");
}

ProviderResponse chat_response(Value answer) {
  const Value& choice = first_choice(checked_reply(answer, "choices"));
  const Value& message = message_of(choice);
  std::optional<std::vector<ProviderToolCall>> calls;
  const Value& wire_calls = entry_or_null(message, "tool_calls");
  if (truthy(wire_calls)) {
    calls.emplace();
    for (const Value& call : as_list(wire_calls, "tool_calls")) calls->push_back(tool_call(call));
  }
  const Value& usage_map = entry_or_null(answer, "usage");
  ProviderUsage usage;
  if (truthy(usage_map)) {
    usage = {.input_tokens = count(usage_map, "prompt_tokens"),
             .output_tokens = count(usage_map, "completion_tokens"),
             .total_tokens = count(usage_map, "total_tokens")};
  }
  const Value& reason = entry_or_null(choice, "finish_reason");
  std::string finish = truthy(reason) ? host::str_form(reason) : "stop";
  if (calls && finish == "stop") finish = "tool_calls";
  std::optional<std::string> text = message_text(message);
  return {.text = std::move(text),
          .tool_calls = std::move(calls),
          .usage = usage,
          .finish_reason = std::move(finish),
          .raw = std::move(answer)};
}

std::optional<std::string> chunk_text(const Value& chunk) {
  if (!chunk.is_object()) {
    throw TypeError("stream chunk must be a dict, got " + std::string(host::type_name(chunk)));
  }
  // A vendor error mid-answer must not end the stream as if the answer were complete.
  if (const Value* error = error_entry(chunk))
    raise_vendor_error(kVendor, ErrorSite::stream, *error);
  const Value* delta = find_key(first_choice(chunk), "delta");
  if (!delta) return std::nullopt;
  const Value* content = find_key(*delta, "content");
  if (!content || !truthy(*content)) return std::nullopt;
  // A delta of parts carries its text parts; one of thinking alone carries no answer text.
  if (content->is_array()) return joined_text_parts(*content);
  return host::str_form(*content);
}

Embedding first_embedding(const Value& reply) {
  const Value& data = data_of(reply);
  if (data.empty()) {
    throw ValueError(
        "embedding response contained no data: expected raw['data'] to be a non-empty list, "
        "got " +
        host::repr(entry_or_null(reply, "data")));
  }
  return vector_of(data.at(0));
}

std::vector<Embedding> embeddings(const Value& reply, size_t expected) {
  const Value& data = data_of(reply);
  if (data.size() != expected) {
    throw ValueError(fmt::format("embedding response length mismatch: expected {} vectors, got {}",
                                 expected, data.size()));
  }
  std::vector<const Value*> items;
  for (const Value& item : data) items.push_back(&item);
  std::stable_sort(items.begin(), items.end(), [](const Value* a, const Value* b) {
    return as_int(entry_or(*a, "index", 0)) < as_int(entry_or(*b, "index", 0));
  });
  std::vector<Embedding> vectors;
  for (const Value* item : items) vectors.push_back(vector_of(*item));
  return vectors;
}

}  // namespace korvel::providers::internal::openai
