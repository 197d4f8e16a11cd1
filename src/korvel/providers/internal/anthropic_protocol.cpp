#include "korvel/providers/internal/anthropic_protocol.hpp"

#include <string_view>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/providers/internal/message_view.hpp"
#include "korvel/providers/internal/protocol_common.hpp"
#include "korvel/providers/internal/vendor_errors.hpp"

namespace korvel::providers::internal::anthropic {

namespace {

const OptionTable kGenerationOptions = {
    {"temperature", "temperature"},
    {"top_p", "top_p"},
    {"top_k", "top_k"},
    {"max_tokens", "max_tokens"},
    {"max_output_tokens", "max_tokens"},
    {"stop", "stop_sequences"},
    {"stop_sequences", "stop_sequences"},
};

std::string_view stop_reason(const Value& reason) {
  if (!reason.is_string()) return "unknown";
  const auto& text = reason.get_ref<const std::string&>();
  if (text == "end_turn" || text == "stop_sequence") return "stop";
  if (text == "max_tokens") return "length";
  if (text == "tool_use") return "tool_calls";
  if (text == "refusal") return "content_filter";
  return "unknown";
}

Value text_or_empty(const Value& content) { return truthy(content) ? content : Value(""); }

constexpr std::string_view kVendor = "Anthropic";

// Raises the vendor's error for a reply or event typed "error": its "error" entry, else the
// whole of it.
void refuse_reported_error(const Value& reply, ErrorSite site) {
  if (entry_or_null(reply, "type") != "error") return;
  const Value* error = find_key(reply, "error");
  raise_vendor_error(kVendor, site, error ? *error : reply);
}

// The reply's content blocks, each a map; none when "content" is missing, null or empty. A reply
// typed "error" (sent with a success status by some gateways) is refused with the vendor's error.
const Value& content_blocks(const Value& answer) {
  static const Value none = Value::array();
  refuse_reported_error(as_reply(answer), ErrorSite::reply);
  const Value& blocks = entry_or_null(answer, "content");
  if (!truthy(blocks)) return none;
  for (const Value& block : as_list(blocks, "content")) as_map(block, "content block");
  return blocks;
}

Value tool_use_block(const CallView& call) {
  return {{"type", "tool_use"},
          {"id", required(call.id, "id")},
          {"name", required(call.name, "name")},
          {"input", call.arguments ? *call.arguments : Value::object()}};
}

struct Split {
  Value system = nullptr;
  Value messages = Value::array();
};

Split split_messages(const MessageList& messages) {
  std::vector<std::string> system_parts;
  Split split;
  for (const MessageRecord& record : messages) {
    MessageView message = view_of(record);
    if (!is_text_or_null(message.content)) {
      throw TypeError(
          "AnthropicProvider supports str content only; multi-part ContentPart lists are out of "
          "scope.");
    }
    if (message.role == "system") {
      if (truthy(message.content)) system_parts.push_back(message.content.get<std::string>());
      continue;
    }
    if (message.role == "tool") {
      std::optional<std::string> id =
          metadata_or_field(message, "tool_call_id", message.tool_call_id);
      Value block = {{"type", "tool_result"},
                     {"tool_use_id", id.value_or("")},
                     {"content", text_or_empty(message.content)}};
      split.messages.push_back({{"role", "user"}, {"content", Value::array({block})}});
      continue;
    }
    std::vector<CallView> calls = calls_of(message);
    if (message.role == "assistant" && !calls.empty()) {
      Value blocks = Value::array();
      if (truthy(message.content)) {
        blocks.push_back({{"type", "text"}, {"text", message.content}});
      }
      for (const CallView& call : calls) blocks.push_back(tool_use_block(call));
      split.messages.push_back({{"role", "assistant"}, {"content", std::move(blocks)}});
      continue;
    }
    split.messages.push_back({{"role", message.role}, {"content", text_or_empty(message.content)}});
  }
  if (!system_parts.empty()) {
    std::string joined;
    for (size_t i = 0; i < system_parts.size(); ++i) {
      if (i) joined += '\n';
      joined += system_parts[i];
    }
    split.system = std::move(joined);
  }
  return split;
}

Value image_blocks(const std::vector<Value>& images) {
  Value blocks = Value::array();
  for (const Value& image : images) {
    if (!image.is_object() || !find_key(image, "data")) {
      throw TypeError("images must be dicts with 'data' (base64 str) and 'media_type' keys");
    }
    blocks.push_back({{"type", "image"},
                      {"source",
                       {{"type", "base64"},
                        {"media_type", entry_or(image, "media_type", "image/png")},
                        {"data", at_key(image, "data")}}}});
  }
  return blocks;
}

void attach_images(Value& messages, const std::vector<Value>& images) {
  if (messages.empty() || entry_or_null(messages.back(), "role") != "user") {
    messages.push_back({{"role", "user"}, {"content", Value::array()}});
  }
  Value& content = messages.back()["content"];
  if (content.is_string()) {
    content = content.get_ref<const std::string&>().empty()
                  ? Value::array()
                  : Value::array({{{"type", "text"}, {"text", content}}});
  }
  for (Value& block : image_blocks(images)) content.push_back(std::move(block));
}

Value anthropic_tools(const std::vector<Value>& tools) {
  Value out = Value::array();
  for (const Value& tool : tools) {
    const Value* parameters = find_key(tool, "parameters");
    out.push_back(
        {{"name", at_key(tool, "name")},
         {"description", entry_or(tool, "description", "")},
         {"input_schema", parameters && truthy(*parameters)
                              ? *parameters
                              : Value{{"type", "object"}, {"properties", Value::object()}}}});
  }
  return out;
}

Value tool_choice(const Value& choice) {
  const std::string text = host::str_form(choice);
  if (text == "auto" || text == "none") return {{"type", text}};
  if (text == "required") return {{"type", "any"}};
  return {{"type", "tool"}, {"name", text}};
}

Value response_format(const Value& format) {
  if (!format.is_object()) {
    throw TypeError("response_format must be a JSON-schema dict, got " +
                    std::string(host::type_name(format)));
  }
  return {{"type", "json_schema"}, {"schema", format}};
}

}  // namespace

Value build_payload(const MessageList& messages, const ChatParameters& parameters,
                    const Value& options, const std::string& model, std::int64_t max_tokens) {
  Split split = split_messages(messages);
  if (parameters.images && !parameters.images->empty()) {
    attach_images(split.messages, *parameters.images);
  }
  Value generation = map_options(kGenerationOptions, options);
  if (!find_key(generation, "max_tokens")) generation["max_tokens"] = max_tokens;

  Value payload = {{"model", call_model(options, model)}, {"messages", std::move(split.messages)}};
  for (auto& [key, value] : generation.items()) payload[key] = value;
  if (!split.system.is_null()) payload["system"] = std::move(split.system);
  if (parameters.tools && !parameters.tools->empty()) {
    payload["tools"] = anthropic_tools(*parameters.tools);
    // Only beside tools: the vendor refuses a tool choice with none.
    if (!parameters.tool_choice.is_null()) {
      payload["tool_choice"] = tool_choice(parameters.tool_choice);
    }
  }
  if (!parameters.response_format.is_null()) {
    payload["output_config"] = {{"format", response_format(parameters.response_format)}};
  }
  return payload;
}

std::string answer_text(const Value& answer) {
  std::string text;
  for (const Value& block : content_blocks(answer)) {
    if (entry_or_null(block, "type") == "text") text += host::str_form(entry_or(block, "text", ""));
  }
  return text;
}

ProviderResponse chat_response(Value answer) {
  std::string text;
  std::vector<ProviderToolCall> calls;
  for (const Value& block : content_blocks(answer)) {
    const Value& type = entry_or_null(block, "type");
    if (type == "text") {
      text += host::str_form(entry_or(block, "text", ""));
    } else if (type == "tool_use") {
      const Value& input = entry_or_null(block, "input");
      if (truthy(input) && !input.is_object()) {
        throw TypeError("tool_use input must be a dict, got " +
                        std::string(host::type_name(input)));
      }
      calls.push_back({.id = host::str_form(entry_or(block, "id", "")),
                       .name = host::str_form(entry_or(block, "name", "")),
                       .arguments = truthy(input) ? input : Value::object()});
    }
  }
  std::string finish(stop_reason(entry_or_null(answer, "stop_reason")));
  const Value& usage_map = entry_or_null(answer, "usage");
  ProviderUsage usage;
  if (truthy(usage_map)) {
    usage.input_tokens = as_int(entry_or(usage_map, "input_tokens", 0));
    usage.output_tokens = as_int(entry_or(usage_map, "output_tokens", 0));
  }
  usage.total_tokens = usage.input_tokens + usage.output_tokens;
  if (!calls.empty() && finish == "stop") finish = "tool_calls";
  return {.text = text.empty() ? std::nullopt : std::optional<std::string>(std::move(text)),
          .tool_calls = calls.empty()
                            ? std::nullopt
                            : std::optional<std::vector<ProviderToolCall>>(std::move(calls)),
          .usage = usage,
          .finish_reason = std::move(finish),
          .raw = std::move(answer)};
}

std::optional<std::string> event_text(const Value& event) {
  if (!event.is_object()) {
    throw TypeError("stream event must be a dict, got " + std::string(host::type_name(event)));
  }
  // A vendor error mid-answer must not end the stream as if the answer were complete.
  refuse_reported_error(event, ErrorSite::stream);
  if (entry_or_null(event, "type") != "content_block_delta") return std::nullopt;
  const Value& delta = entry_or_null(event, "delta");
  if (!truthy(delta)) return std::nullopt;
  if (!delta.is_object()) {
    throw TypeError("stream delta must be a dict, got " + std::string(host::type_name(delta)));
  }
  if (entry_or_null(delta, "type") != "text_delta") return std::nullopt;
  const Value& text = entry_or_null(delta, "text");
  if (!truthy(text)) return std::nullopt;
  return host::str_form(text);
}

}  // namespace korvel::providers::internal::anthropic
