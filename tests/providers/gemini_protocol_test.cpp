#include "korvel/providers/internal/gemini_protocol.hpp"

#include <gtest/gtest.h>

#include "korvel/errors/provider.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "providers/reply_refusal.hpp"

namespace korvel::providers::internal::gemini {
namespace {

using runtime::model::contracts::ChatMessage;
using runtime::model::contracts::MessageRole;

TEST(GeminiProtocol, ConversationContentsMapRolesOntoUserAndModel) {
  EXPECT_EQ(conversation_contents({core::Message{.role = "system", .content = "s"},
                                   core::Message{.role = "user", .content = "u"},
                                   core::Message{.role = "tool", .content = "t"}}),
            json_loads(R"([{"role": "user", "parts": [{"text": "s"}]},
                           {"role": "user", "parts": [{"text": "u"}]},
                           {"role": "model", "parts": [{"text": "t"}]}])"));
}

TEST(GeminiProtocol, ChatContentsCarryCallsSignaturesAndToolResults) {
  MessageList messages{
      core::Message{.role = "user", .content = ""},
      core::Message{.role = "assistant",
                    .content = "checking",
                    .metadata = {{"tool_calls",
                                  {{{"id", "a"},
                                    {"name", "f"},
                                    {"arguments", {{"x", 1}}},
                                    {"extras", {{"thoughtSignature", "sig"}}}},
                                   {{"name", "g"}, {"extras", nullptr}}}}}},
      core::Message{.role = "tool", .content = R"({"ok": true})", .metadata = {{"tool_name", "f"}}},
      core::Message{.role = "tool", .content = "[1, 2]", .metadata = {{"tool_name", "g"}}},
      ChatMessage{.role = MessageRole::TOOL, .content = "plain words", .name = "h"},
      ChatMessage{.role = MessageRole::TOOL, .content = nullptr, .name = "h"},
  };
  EXPECT_EQ(chat_request(messages, {}, Value::object()).contents, json_loads(R"([
    {"role": "model", "parts": [{"text": "checking"},
                                {"functionCall": {"name": "f", "args": {"x": 1}}, "thoughtSignature": "sig"},
                                {"functionCall": {"name": "g", "args": {}}}]},
    {"role": "user", "parts": [{"functionResponse": {"name": "f", "response": {"ok": true}}}]},
    {"role": "user", "parts": [{"functionResponse": {"name": "g", "response": {"result": [1, 2]}}}]},
    {"role": "user", "parts": [{"functionResponse": {"name": "h", "response": {"result": "plain words"}}}]},
    {"role": "user", "parts": [{"functionResponse": {"name": "h", "response": {"result": null}}}]}])"));
  EXPECT_THROW(chat_request({core::Message{.role = "tool", .content = "r"}}, {}, Value::object()),
               ValueError);
}

TEST(GeminiProtocol, ChatRequestPiecesFollowToolsChoiceFormatAndOptions) {
  ChatParameters parameters{.tools = std::vector<Value>{{{"name", "f"}, {"description", "d"}}},
                            .tool_choice = "f",
                            .response_format = {{"type", "object"}},
                            .images = std::vector<Value>{{{"data", "IMG"}}}};
  ChatRequest request = chat_request(
      {}, parameters,
      {{"max_tokens", 100}, {"max_output_tokens", 200}, {"temperature", nullptr}, {"logprobs", 1}});
  EXPECT_EQ(
      request.contents,
      json_loads(
          R"([{"role": "user", "parts": [{"inlineData": {"mimeType": "image/png", "data": "IMG"}}]}])"));
  EXPECT_EQ(request.generation_config, json_loads(R"({"temperature": null, "maxOutputTokens": 200,
      "responseMimeType": "application/json", "responseSchema": {"type": "object"}})"));
  EXPECT_EQ(request.tools, json_loads(R"([{"functionDeclarations": [
      {"name": "f", "description": "d", "parameters": {"type": "object", "properties": {}}}]}])"));
  EXPECT_EQ(request.tool_config, json_loads(R"({"functionCallingConfig":
      {"mode": "ANY", "allowedFunctionNames": ["f"]}})"));
  EXPECT_EQ(
      chat_request({}, {.tools = std::vector<Value>{{{"name", "f"}}}, .tool_choice = "required"},
                   Value::object())
          .tool_config,
      json_loads(R"({"functionCallingConfig": {"mode": "ANY"}})"));
  // A tool choice without tools is ignored; empty pieces stay out of the body.
  ChatRequest bare =
      chat_request({}, {.tools = std::vector<Value>{}, .tool_choice = "auto"}, Value::object());
  EXPECT_EQ(request_body(bare.contents, bare.generation_config, bare.tools, bare.tool_config),
            (Value{{"contents", Value::array()}}));
}

TEST(GeminiProtocol, SanitizerDropsKeywordsButKeepsPropertyNames) {
  Value schema = json_loads(R"({
    "$schema": "x", "title": "T", "type": "object", "additionalProperties": false,
    "properties": {"title": {"type": "string", "title": "Title", "default": "t"},
                   "default": {"type": "integer"}},
    "required": ["title", "default"],
    "anyOf": [{"title": "A", "type": "string"}, 3]})");
  EXPECT_EQ(sanitize_schema(schema), json_loads(R"({
    "type": "object",
    "properties": {"title": {"type": "string"}, "default": {"type": "integer"}},
    "required": ["title", "default"],
    "anyOf": [{"type": "string"}, 3]})"));
  EXPECT_THROW(sanitize_schema(json_loads(R"({"properties": {"a": {"$defs": {}}}})")), ValueError);
  EXPECT_THROW(sanitize_schema(json_loads(R"({"items": [{"$ref": "#/x"}]})")), ValueError);
}

TEST(GeminiProtocol, ReadsCandidatesCallsUsageAndBlockedPrompts) {
  Value answer = json_loads(R"({
    "candidates": [{"finishReason": "STOP", "content": {"parts": [
        {"text": "secret", "thought": true}, {"text": "Hello "},
        {"functionCall": {"name": "f", "args": {"a": 1}}, "thoughtSignature": "s1"},
        {"functionCall": {"name": "g"}, "text": "ignored"}, {"text": "world"}]}},
      {"content": {"parts": [{"text": "second candidate"}]}}],
    "usageMetadata": {"promptTokenCount": 7, "candidatesTokenCount": 3}})");
  EXPECT_EQ(chat_response(answer),
            (ProviderResponse{.text = "Hello world",
                              .tool_calls =
                                  std::vector<ProviderToolCall>{
                                      {.id = "call_2",
                                       .name = "f",
                                       .arguments = {{"a", 1}},
                                       .extras = {{"thoughtSignature", "s1"}}},
                                      {.id = "call_3", .name = "g", .arguments = Value::object()}},
                              .usage = {.input_tokens = 7, .output_tokens = 3, .total_tokens = 0},
                              .finish_reason = "tool_calls",
                              .raw = answer}));
  // The plain-text answer joins every non-thought text part, as chat does.
  EXPECT_EQ(answer_text(answer), "Hello world");

  const std::vector<std::pair<std::string, std::string>> reasons = {
      {R"({"promptFeedback": {"blockReason": "SAFETY"}})", "content_filter"},
      {R"({"candidates": []})", "unknown"},
      {R"({"candidates": [{"finishReason": "MAX_TOKENS", "content": {"parts": [{"functionCall": {"name": "f"}}]}}]})",
       "length"},
      {R"({"candidates": [{"finishReason": null}]})", "unknown"},
      {R"({"candidates": [{"finishReason": "SPII"}]})", "content_filter"},
      {R"({"candidates": [{}]})", "stop"},
  };
  for (const auto& [text, reason] : reasons) {
    SCOPED_TRACE(text);
    EXPECT_EQ(chat_response(json_loads(text)).finish_reason, reason);
  }
}

// Candidates, content or parts of another shape are a broken reply, never an empty answer.
TEST(GeminiProtocol, RefusesAnAnswerOfTheWrongShape) {
  const std::vector<std::pair<std::string, std::string>> replies = {
      {"[]", "a reply must be a JSON object, got list"},
      {R"({"candidates": {"promptTokenCount": 2}})", "'candidates' must be a list, got dict"},
      {R"({"candidates": "text"})", "'candidates' must be a list, got str"},
      {R"({"candidates": 1})", "'candidates' must be a list, got int"},
      {R"({"candidates": [null]})", "'candidates[0]' must be a dict, got NoneType"},
      {R"({"candidates": [{"content": "hi"}]})", "'content' must be a dict, got str"},
      {R"({"candidates": [{"content": {"parts": null}}]})", "'parts' must be a list, got NoneType"},
      {R"({"candidates": [{"content": {"parts": {"text": "hi"}}}]})",
       "'parts' must be a list, got dict"},
  };
  for (const auto& [reply, message] : replies) {
    SCOPED_TRACE(reply);
    const Value answer = json_loads(reply);
    EXPECT_EQ(test::refusal_of(chat_response, answer), message);
    EXPECT_EQ(test::refusal_of(answer_text, answer), message);
    // A stream event that is no map has a refusal of its own.
    if (answer.is_object()) EXPECT_EQ(test::refusal_of(event_text, answer), message);
  }
}

TEST(GeminiProtocol, StreamEventsYieldTheirTextAndFailOnVendorErrors) {
  EXPECT_EQ(event_text(json_loads(
                R"({"candidates": [{"content": {"parts": [{"text": "a"}, {"text": "b"}]}}]})")),
            "ab");
  EXPECT_EQ(event_text(json_loads(
                R"({"candidates": [{"content": {"parts": [{"functionCall": {"name": "f"}}]}}]})")),
            "");
  try {
    event_text(json_loads(R"({"error": {"code": 500, "message": "Internal error"}})"));
    FAIL();
  } catch (const errors::ProviderError& error) {
    EXPECT_STREQ(error.what(), "Gemini stream failed: Internal error");
  }
  EXPECT_THROW(event_text(json_loads("\"text\"")), TypeError);
}

}  // namespace
}  // namespace korvel::providers::internal::gemini
