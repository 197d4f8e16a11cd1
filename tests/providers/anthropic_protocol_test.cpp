#include "korvel/providers/internal/anthropic_protocol.hpp"

#include <gtest/gtest.h>

#include "korvel/errors/provider.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "providers/reply_refusal.hpp"

namespace korvel::providers::internal::anthropic {
namespace {

using runtime::model::contracts::ChatMessage;
using runtime::model::contracts::MessageRole;

Value payload(const MessageList& messages, const ChatParameters& parameters = {},
              const Value& options = Value::object()) {
  return build_payload(messages, parameters, options, "m1", 4096);
}

TEST(AnthropicProtocol, SplitsSystemTextAndRebuildsToolTurns) {
  MessageList messages{
      core::Message{.role = "system", .content = "A"},
      core::Message{.role = "user", .content = "q"},
      core::Message{.role = "system", .content = ""},
      core::Message{
          .role = "assistant",
          .content = "",
          .metadata = {{"tool_calls", {{{"id", "c1"}, {"name", "f"}, {"extras", {{"x", 1}}}}}}}},
      core::Message{.role = "tool", .content = "42", .metadata = {{"tool_call_id", "c1"}}},
      ChatMessage{.role = MessageRole::TOOL, .content = nullptr, .tool_call_id = "c2"},
      ChatMessage{.role = MessageRole::ASSISTANT,
                  .content = "calling",
                  .tool_calls = {{.id = "c3", .name = "g", .arguments = {{"a", 1}}}}},
      core::Message{.role = "user", .content = "u", .metadata = {{"tool_calls", {{{"id", "z"}}}}}},
      core::Message{.role = "critic", .content = "odd role"},
      core::Message{.role = "system", .content = "B"},
  };
  Value built = payload(messages);
  EXPECT_EQ(built["system"], "A\nB");
  EXPECT_EQ(built["messages"], json_loads(R"([
    {"role": "user", "content": "q"},
    {"role": "assistant", "content": [{"type": "tool_use", "id": "c1", "name": "f", "input": {}}]},
    {"role": "user", "content": [{"type": "tool_result", "tool_use_id": "c1", "content": "42"}]},
    {"role": "user", "content": [{"type": "tool_result", "tool_use_id": "c2", "content": ""}]},
    {"role": "assistant", "content": [{"type": "text", "text": "calling"},
                                      {"type": "tool_use", "id": "c3", "name": "g", "input": {"a": 1}}]},
    {"role": "user", "content": "u"},
    {"role": "critic", "content": "odd role"}])"));
  EXPECT_EQ(payload({})["messages"], Value::array());
  EXPECT_FALSE(payload({}).contains("system"));
}

TEST(AnthropicProtocol, MapsOptionsToolsChoiceFormatAndImagesInPayloadOrder) {
  ChatParameters parameters{
      .tools = std::vector<Value>{{{"name", "t"}}},
      .tool_choice = "required",
      .response_format = {{"type", "object"}},
      .images = std::vector<Value>{{{"data", "AAA"}}},
  };
  Value options = {{"stop", {"x"}},
                   {"max_tokens", 50},
                   {"max_output_tokens", 100},
                   {"model", "m2"},
                   {"unknown", 1}};
  Value built = payload({core::Message{.role = "user", .content = "hi"}}, parameters, options);
  EXPECT_EQ(json_dumps(built), json_dumps(json_loads(R"({
    "model": "m2",
    "messages": [{"role": "user", "content": [
        {"type": "text", "text": "hi"},
        {"type": "image", "source": {"type": "base64", "media_type": "image/png", "data": "AAA"}}]}],
    "max_tokens": 100, "stop_sequences": ["x"],
    "tools": [{"name": "t", "description": "", "input_schema": {"type": "object", "properties": {}}}],
    "tool_choice": {"type": "any"},
    "output_config": {"format": {"type": "json_schema", "schema": {"type": "object"}}}})")));
  // Defaults: the configured model and output limit.
  Value plain = payload({});
  EXPECT_EQ(plain["model"], "m1");
  EXPECT_EQ(plain["max_tokens"], 4096);

  const std::vector<std::pair<Value, Value>> choices = {
      {"auto", {{"type", "auto"}}},
      {"none", {{"type", "none"}}},
      {"any", {{"type", "tool"}, {"name", "any"}}},
  };
  const std::vector<Value> tools{{{"name", "t"}}};
  for (const auto& [choice, expected] : choices) {
    EXPECT_EQ(payload({}, {.tools = tools, .tool_choice = choice})["tool_choice"], expected);
  }
  EXPECT_FALSE(payload({}, {.tool_choice = "auto"}).contains("tool_choice"));
}

TEST(AnthropicProtocol, ImagesGoIntoTheLastUserTurnOrANewOne) {
  std::vector<Value> images{{{"data", "I"}, {"media_type", "image/jpeg"}}};
  Value image = {{"type", "image"},
                 {"source", {{"type", "base64"}, {"media_type", "image/jpeg"}, {"data", "I"}}}};
  Value after_assistant =
      payload({core::Message{.role = "assistant", .content = "a"}}, {.images = images});
  EXPECT_EQ(after_assistant["messages"][1], (Value{{"role", "user"}, {"content", {image}}}));
  Value empty_user = payload({core::Message{.role = "user", .content = ""}}, {.images = images});
  EXPECT_EQ(empty_user["messages"][0]["content"], Value::array({image}));
  Value after_tool = payload({core::Message{.role = "tool", .content = "r"}}, {.images = images});
  EXPECT_EQ(after_tool["messages"][0]["content"][1], image);
}

TEST(AnthropicProtocol, RefusesWhatItCannotSend) {
  EXPECT_THROW(payload({ChatMessage{.role = MessageRole::USER,
                                    .content =
                                        std::vector<runtime::model::contracts::ContentPart>{
                                            {.type = "text", .text = "x"}}}}),
               TypeError);
  EXPECT_THROW(payload({}, {.images = std::vector<Value>{"not a map"}}), TypeError);
  EXPECT_THROW(payload({}, {.response_format = "json"}), TypeError);
  EXPECT_THROW(payload({}, {.tools = std::vector<Value>{{{"description", "no name"}}}}), KeyError);
}

TEST(AnthropicProtocol, ReadsTextToolCallsUsageAndFinishReason) {
  Value answer = json_loads(R"({
    "content": [{"type": "text", "text": "Let me "}, {"type": "thinking", "thinking": "..."},
                {"type": "text", "text": "check."},
                {"type": "tool_use", "id": "t1", "name": "f", "input": {"q": 1}},
                {"type": "tool_use", "name": "g"}],
    "stop_reason": "end_turn", "usage": {"input_tokens": 10, "output_tokens": 5}})");
  ProviderResponse response = chat_response(answer);
  EXPECT_EQ(response,
            (ProviderResponse{.text = "Let me check.",
                              .tool_calls =
                                  std::vector<ProviderToolCall>{
                                      {.id = "t1", .name = "f", .arguments = {{"q", 1}}},
                                      {.id = "", .name = "g", .arguments = Value::object()}},
                              .usage = {.input_tokens = 10, .output_tokens = 5, .total_tokens = 15},
                              .finish_reason = "tool_calls",
                              .raw = answer}));
  EXPECT_EQ(answer_text(answer), "Let me check.");

  const std::vector<std::pair<std::string, std::string>> reasons = {
      {R"({"stop_reason": "max_tokens", "content": [{"type": "tool_use", "id": "x", "name": "f"}]})",
       "length"},
      {R"({"stop_reason": "refusal"})", "content_filter"},
      {R"({"stop_reason": null})", "unknown"},
      {R"({"stop_reason": "pause"})", "unknown"},
      {R"({})", "unknown"},
  };
  for (const auto& [text, reason] : reasons) {
    SCOPED_TRACE(text);
    ProviderResponse parsed = chat_response(json_loads(text));
    EXPECT_EQ(parsed.finish_reason, reason);
    EXPECT_EQ(parsed.usage, ProviderUsage{});
  }
  EXPECT_EQ(chat_response(json_loads(R"({"content": [{"type": "tool_use", "id": "x"}]})")).text,
            std::nullopt);
  EXPECT_EQ(answer_text(json_loads(R"({"content": [{"type": "tool_use", "id": "x"}]})")), "");
}

// Content of another shape than a list of blocks is a broken reply, never an empty answer.
TEST(AnthropicProtocol, RefusesAnAnswerOfTheWrongShape) {
  const std::vector<std::pair<std::string, std::string>> replies = {
      {"[]", "a reply must be a JSON object, got list"},
      {R"({"content": "hello"})", "'content' must be a list, got str"},
      {R"({"content": {"type": "text", "text": "hi"}})", "'content' must be a list, got dict"},
      {R"({"content": [{"type": "text", "text": "a"}, "hi"]})",
       "'content block' must be a dict, got str"},
  };
  for (const auto& [reply, message] : replies) {
    SCOPED_TRACE(reply);
    const Value answer = json_loads(reply);
    EXPECT_EQ(test::refusal_of(chat_response, answer), message);
    EXPECT_EQ(test::refusal_of(answer_text, answer), message);
  }
}

TEST(AnthropicProtocol, StreamEventsYieldTextDeltasAndFailOnVendorErrors) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> events = {
      {R"({"type": "content_block_delta", "delta": {"type": "text_delta", "text": " there"}})",
       " there"},
      {R"({"type": "content_block_delta", "delta": {"type": "text_delta", "text": ""}})",
       std::nullopt},
      {R"({"type": "content_block_delta", "delta": {"type": "input_json_delta"}})", std::nullopt},
      {R"({"type": "message_stop"})", std::nullopt},
  };
  for (const auto& [event, text] : events) {
    SCOPED_TRACE(event);
    EXPECT_EQ(event_text(json_loads(event)), text);
  }
  try {
    event_text(json_loads(
        R"({"type": "error", "error": {"type": "overloaded_error", "message": "Overloaded"}})"));
    FAIL();
  } catch (const errors::ProviderError& error) {
    EXPECT_STREQ(error.what(), "Anthropic stream failed: Overloaded");
    EXPECT_EQ(error.code(), "PROVIDER_STREAM_ERROR");
  }
  EXPECT_THROW(event_text(json_loads("[1]")), TypeError);
}

}  // namespace
}  // namespace korvel::providers::internal::anthropic
