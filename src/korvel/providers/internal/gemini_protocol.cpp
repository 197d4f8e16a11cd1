#include "korvel/providers/internal/gemini_protocol.hpp"

#include <array>
#include <string_view>

#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/text.hpp"
#include "korvel/providers/internal/message_view.hpp"
#include "korvel/providers/internal/protocol_common.hpp"
#include "korvel/providers/internal/vendor_errors.hpp"

namespace korvel::providers::internal::gemini {

namespace {

constexpr std::string_view kVendor = "Gemini";

const OptionTable kGenerationOptions = {
    {"temperature", "temperature"},
    {"top_p", "topP"},
    {"top_k", "topK"},
    {"max_tokens", "maxOutputTokens"},
    {"max_output_tokens", "maxOutputTokens"},
    {"stop", "stopSequences"},
    {"stop_sequences", "stopSequences"},
    {"seed", "seed"},
    {"frequency_penalty", "frequencyPenalty"},
    {"presence_penalty", "presencePenalty"},
};

constexpr std::array<std::string_view, 4> kUnsupportedSchemaKeys = {
    "$schema", "title", "additionalProperties", "default"};

std::string_view finish_reason(const Value& reason) {
  if (!reason.is_string()) return "unknown";
  const auto& text = reason.get_ref<const std::string&>();
  if (text == "STOP") return "stop";
  if (text == "MAX_TOKENS") return "length";
  if (text == "SAFETY") return "safety";
  if (text == "RECITATION" || text == "BLOCKLIST" || text == "PROHIBITED_CONTENT" ||
      text == "SPII") {
    return "content_filter";
  }
  if (text == "MALFORMED_FUNCTION_CALL") return "error";
  return "unknown";
}

Value text_part(const Value& text) { return {{"text", text}}; }

Value function_response_part(const MessageView& message) {
  std::optional<std::string> name = metadata_or_field(message, "tool_name", message.name);
  if (!name) {
    throw ValueError(
        "tool message requires the tool name in metadata['tool_name'] (core Message) or .name "
        "(ChatMessage)");
  }
  Value payload;
  const std::string content = message.content.is_string() ? message.content.get<std::string>() : "";
  try {
    payload = json_loads(content);
  } catch (const ValueError&) {
    payload = {{"result", message.content}};
  }
  if (!payload.is_object()) payload = {{"result", payload}};
  return {{"functionResponse", {{"name", *name}, {"response", payload}}}};
}

Value function_call_part(const CallView& call) {
  Value part = {{"functionCall",
                 {{"name", required(call.name, "name")},
                  {"args", call.arguments ? *call.arguments : Value::object()}}}};
  if (call.extras && call.extras->is_object()) {
    const Value& signature = entry_or_null(*call.extras, "thoughtSignature");
    if (truthy(signature)) part["thoughtSignature"] = signature;
  }
  return part;
}

Value chat_contents(const MessageList& messages) {
  Value contents = Value::array();
  for (const MessageRecord& record : messages) {
    MessageView message = view_of(record);
    if (!is_text_or_null(message.content)) {
      throw TypeError(
          "GeminiProvider.chat supports str content only; multi-part ContentPart lists are out "
          "of scope.");
    }
    if (message.role == "tool") {
      contents.push_back(
          {{"role", "user"}, {"parts", Value::array({function_response_part(message)})}});
      continue;
    }
    Value parts = Value::array();
    if (truthy(message.content)) parts.push_back(text_part(message.content));
    for (const CallView& call : calls_of(message)) parts.push_back(function_call_part(call));
    if (parts.empty()) continue;
    contents.push_back(
        {{"role", message.role == "assistant" ? "model" : "user"}, {"parts", std::move(parts)}});
  }
  return contents;
}

Value function_declarations(const std::vector<Value>& tools) {
  Value declarations = Value::array();
  for (const Value& tool : tools) {
    declarations.push_back(
        {{"name", at_key(tool, "name")},
         {"description", entry_or(tool, "description", "")},
         {"parameters",
          entry_or(tool, "parameters", {{"type", "object"}, {"properties", Value::object()}})}});
  }
  return Value::array({{{"functionDeclarations", std::move(declarations)}}});
}

Value tool_config(const Value& choice) {
  if (choice.is_null()) return nullptr;
  const std::string text = host::str_form(choice);
  std::string_view mode;
  if (text == "auto") mode = "AUTO";
  if (text == "none") mode = "NONE";
  if (text == "required") mode = "ANY";
  if (!mode.empty()) return {{"functionCallingConfig", {{"mode", mode}}}};
  return {
      {"functionCallingConfig", {{"mode", "ANY"}, {"allowedFunctionNames", Value::array({text})}}}};
}

Value response_schema(const Value& format) {
  if (!format.is_object()) {
    throw TypeError("response_format must be a JSON-schema dict, got " +
                    std::string(host::type_name(format)));
  }
  return sanitize_schema(format);
}

Value image_parts(const std::vector<Value>& images) {
  Value parts = Value::array();
  for (const Value& image : images) {
    if (!image.is_object() || !find_key(image, "data")) {
      throw TypeError("images must be dicts with 'data' (base64 str) and 'media_type' keys");
    }
    parts.push_back({{"inlineData",
                      {{"mimeType", entry_or(image, "media_type", "image/png")},
                       {"data", at_key(image, "data")}}}});
  }
  return parts;
}

bool is_unsupported(std::string_view key) {
  for (std::string_view unsupported : kUnsupportedSchemaKeys) {
    if (key == unsupported) return true;
  }
  return false;
}

Value sanitize_list(const Value& list) {
  Value out = Value::array();
  for (const Value& item : list) out.push_back(item.is_object() ? sanitize_schema(item) : item);
  return out;
}

// The members of "properties" are property names, not schema keywords: each keeps its name and
// only its own schema is cleaned.
Value sanitize_properties(const Value& properties) {
  Value out = Value::object();
  for (const auto& [name, schema] : properties.items()) {
    out[name] = schema.is_object() ? sanitize_schema(schema) : schema;
  }
  return out;
}

bool is_thought(const Value& part) { return truthy(entry_or_null(part, "thought")); }

// The parts of the first candidate (`candidate` set to it), or none when there is no candidate.
const Value& first_candidate_parts(const Value& answer, const Value*& candidate) {
  static const Value none = Value::array();
  candidate = nullptr;
  // An error object sent with a success status is a failed call, never an empty answer.
  if (const Value* error = reported_error(as_reply(answer), "candidates")) {
    raise_vendor_error(kVendor, ErrorSite::reply, *error);
  }
  const Value& candidates = entry_or_null(answer, "candidates");
  if (!truthy(candidates)) return none;
  candidate = &as_map(as_list(candidates, "candidates").front(), "candidates[0]");
  const Value* content = find_key(*candidate, "content");
  if (!content) return none;
  const Value* parts = find_key(as_map(*content, "content"), "parts");
  return parts ? as_list(*parts, "parts") : none;
}

}  // namespace

Value prompt_contents(const std::string& prompt) {
  return Value::array({{{"role", "user"}, {"parts", Value::array({text_part(prompt)})}}});
}

Value conversation_contents(const MessageList& messages) {
  Value contents = Value::array();
  for (const MessageRecord& record : messages) {
    MessageView message = view_of(record);
    const bool user_side = message.role == "user" || message.role == "system";
    contents.push_back({{"role", user_side ? "user" : "model"},
                        {"parts", Value::array({text_part(message.content)})}});
  }
  return contents;
}

Value generation_config(const Value& options) { return map_options(kGenerationOptions, options); }

ChatRequest chat_request(const MessageList& messages, const ChatParameters& parameters,
                         const Value& options) {
  ChatRequest request;
  request.contents = chat_contents(messages);
  request.generation_config = generation_config(options);
  if (!parameters.response_format.is_null()) {
    request.generation_config["responseMimeType"] = "application/json";
    request.generation_config["responseSchema"] = response_schema(parameters.response_format);
  }
  if (parameters.images && !parameters.images->empty()) {
    if (request.contents.empty()) {
      request.contents.push_back({{"role", "user"}, {"parts", Value::array()}});
    }
    Value& parts = request.contents.back()["parts"];
    for (Value& part : image_parts(*parameters.images)) parts.push_back(std::move(part));
  }
  if (parameters.tools && !parameters.tools->empty()) {
    request.tools = function_declarations(*parameters.tools);
    request.tool_config = tool_config(parameters.tool_choice);
  }
  return request;
}

Value request_body(const Value& contents, const Value& generation_config, const Value& tools,
                   const Value& tool_config) {
  Value body = {{"contents", contents}};
  if (truthy(generation_config)) body["generationConfig"] = generation_config;
  if (truthy(tools)) body["tools"] = tools;
  if (truthy(tool_config)) body["toolConfig"] = tool_config;
  return body;
}

Value sanitize_schema(const Value& schema) {
  if (find_key(schema, "$ref") || find_key(schema, "$defs")) {
    throw ValueError(
        "Gemini responseSchema does not support $ref/$defs; flatten the schema (avoid nested "
        "record types / shared definitions).");
  }
  Value out = Value::object();
  for (const auto& [key, value] : schema.items()) {
    if (is_unsupported(key)) continue;
    if (key == "properties" && value.is_object()) {
      out[key] = sanitize_properties(value);
    } else if (value.is_object()) {
      out[key] = sanitize_schema(value);
    } else if (value.is_array()) {
      out[key] = sanitize_list(value);
    } else {
      out[key] = value;
    }
  }
  return out;
}

std::string answer_text(const Value& answer) {
  const Value* candidate = nullptr;
  std::string text;
  for (const Value& part : first_candidate_parts(answer, candidate)) {
    if (is_thought(part) || find_key(part, "functionCall")) continue;
    if (const Value* fragment = find_key(part, "text")) text += host::str_form(*fragment);
  }
  return text;
}

ProviderResponse chat_response(Value answer) {
  const Value* candidate = nullptr;
  const Value& parts = first_candidate_parts(answer, candidate);
  std::string text;
  std::vector<ProviderToolCall> calls;
  std::string finish;
  if (candidate) {
    finish = finish_reason(entry_or(*candidate, "finishReason", "STOP"));
    for (size_t index = 0; index < parts.size(); ++index) {
      const Value& part = parts[index];
      if (is_thought(part)) continue;
      if (const Value* call = find_key(part, "functionCall")) {
        const Value& args = entry_or_null(*call, "args");
        const Value& signature = entry_or_null(part, "thoughtSignature");
        calls.push_back({.id = "call_" + std::to_string(index),
                         .name = host::str_form(entry_or(*call, "name", "")),
                         .arguments = truthy(args) ? args : Value::object(),
                         .extras = truthy(signature) ? Value{{"thoughtSignature", signature}}
                                                     : Value(nullptr)});
      } else if (const Value* fragment = find_key(part, "text")) {
        text += host::str_form(*fragment);
      }
    }
  } else {
    const Value& feedback = entry_or_null(answer, "promptFeedback");
    finish = truthy(entry_or_null(feedback, "blockReason")) ? "content_filter" : "unknown";
  }
  const Value& usage_map = entry_or_null(answer, "usageMetadata");
  ProviderUsage usage;
  if (usage_map.is_object()) {
    usage = {.input_tokens = as_int(entry_or(usage_map, "promptTokenCount", 0)),
             .output_tokens = as_int(entry_or(usage_map, "candidatesTokenCount", 0)),
             .total_tokens = as_int(entry_or(usage_map, "totalTokenCount", 0))};
  }
  if (!calls.empty() && finish == "stop") finish = "tool_calls";
  return {.text = text.empty() ? std::nullopt : std::optional<std::string>(std::move(text)),
          .tool_calls = calls.empty()
                            ? std::nullopt
                            : std::optional<std::vector<ProviderToolCall>>(std::move(calls)),
          .usage = usage,
          .finish_reason = std::move(finish),
          .raw = std::move(answer)};
}

std::string event_text(const Value& event) {
  if (!event.is_object()) {
    throw TypeError("stream event must be a dict, got " + std::string(host::type_name(event)));
  }
  // A vendor error mid-answer must not end the stream as if the answer were complete.
  if (const Value* error = error_entry(event))
    raise_vendor_error(kVendor, ErrorSite::stream, *error);
  return answer_text(event);
}

}  // namespace korvel::providers::internal::gemini
