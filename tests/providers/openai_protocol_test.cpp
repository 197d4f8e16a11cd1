#include "korvel/providers/internal/openai_protocol.hpp"

#include <gtest/gtest.h>

#include "korvel/errors/provider.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "providers/reply_refusal.hpp"

namespace korvel::providers::internal::openai {
namespace {

using runtime::model::contracts::ChatMessage;
using runtime::model::contracts::MessageRole;

TEST(OpenAIProtocol, WireMessagesCarryToolCallsAndResults) {
  MessageList messages{
      core::Message{.role = "tool", .content = "r", .metadata = {{"tool_call_id", "c1"}}},
      ChatMessage{.role = MessageRole::TOOL, .content = "r2", .tool_call_id = "c2"},
      core::Message{.role = "tool", .content = "r3", .metadata = {{"tool_call_id", ""}}},
      core::Message{
          .role = "assistant",
          .content = "",
          .metadata = {{"tool_calls", {{{"id", "a"}, {"name", "f"}, {"arguments", {{"é", 1}}}}}}}},
      ChatMessage{.role = MessageRole::ASSISTANT,
                  .content = "kept",
                  .tool_calls = {{.id = "a", .name = "f", .arguments = {{"é", 1}}}}},
      core::Message{.role = "user", .content = "u", .metadata = {{"tool_calls", {{{"id", "x"}}}}}},
  };
  EXPECT_EQ(messages_to_dicts(messages), json_loads(R"([
    {"role": "tool", "tool_call_id": "c1", "content": "r"},
    {"role": "tool", "tool_call_id": "c2", "content": "r2"},
    {"role": "tool", "tool_call_id": "", "content": "r3"},
    {"role": "assistant", "content": null, "tool_calls": [
        {"id": "a", "type": "function", "function": {"name": "f", "arguments": "{\"\\u00e9\": 1}"}}]},
    {"role": "assistant", "content": "kept", "tool_calls": [
        {"id": "a", "type": "function", "function": {"name": "f", "arguments": "{\"\\u00e9\": 1}"}}]},
    {"role": "user", "content": "u"}])"));
  EXPECT_THROW(
      messages_to_dicts({core::Message{
          .role = "assistant", .metadata = {{"tool_calls", {{{"id", "a"}, {"name", "f"}}}}}}}),
      KeyError);
}

TEST(OpenAIProtocol, ChatPayloadMapsOptionsToolsChoiceAndFormat) {
  ChatParameters parameters{.tools = std::vector<Value>{{{"name", "f"}}},
                            .tool_choice = "Auto",
                            .response_format = {{"type", "object"}}};
  Value payload = chat_payload({core::Message{.role = "user", .content = "hi"}}, parameters,
                               {{"top_k", 3},
                                {"max_tokens", 1},
                                {"max_output_tokens", 2},
                                {"seed", nullptr},
                                {"model", "m2"}},
                               "m1");
  EXPECT_EQ(json_dumps(payload), json_dumps(json_loads(R"({
    "model": "m2", "messages": [{"role": "user", "content": "hi"}], "max_tokens": 2, "seed": null,
    "tools": [{"type": "function", "function": {"name": "f"}}],
    "tool_choice": {"type": "function", "function": {"name": "Auto"}},
    "response_format": {"type": "json_schema",
                        "json_schema": {"name": "response", "schema": {"type": "object"}, "strict": true}}})")));

  const std::vector<std::pair<Value, Value>> formats = {
      {"anything", {{"type", "json_object"}}},
      {42, {{"type", "json_object"}}},
      {{{"type", "text"}, {"x", 1}}, {{"type", "text"}, {"x", 1}}},
  };
  for (const auto& [format, expected] : formats) EXPECT_EQ(map_response_format(format), expected);
  EXPECT_EQ(map_tool_choice("none"), "none");
  EXPECT_THROW(
      chat_payload({}, {.images = std::vector<Value>{{{"data", "x"}}}}, Value::object(), "m"),
      NotImplementedError);
  EXPECT_EQ(stream_payload("p", {{"temperature", 0.5}}, "m1"),
            json_loads(R"({"model": "m1", "messages": [{"role": "user", "content": "p"}],
                           "stream": true, "temperature": 0.5})"));
}

TEST(OpenAIProtocol, ReadsToolCallsUsageAndFinishReason) {
  Value answer = json_loads(R"({"choices": [{"finish_reason": null, "message": {"content": null,
      "tool_calls": [{"id": "c1", "function": {"name": "f", "arguments": "{\"a\": 1}"}},
                     {"function": {"name": "g", "arguments": ""}},
                     {"id": "c3", "function": {"name": "h", "arguments": "7"}}]}}],
      "usage": {"total_tokens": 12}})");
  EXPECT_EQ(chat_response(answer),
            (ProviderResponse{.text = std::nullopt,
                              .tool_calls =
                                  std::vector<ProviderToolCall>{
                                      {.id = "c1", .name = "f", .arguments = {{"a", 1}}},
                                      {.id = "", .name = "g", .arguments = Value::object()},
                                      {.id = "c3", .name = "h", .arguments = 7}},
                              .usage = {.total_tokens = 12},
                              .finish_reason = "tool_calls",
                              .raw = answer}));
  EXPECT_EQ(chat_response(json_loads("{}")),
            (ProviderResponse{.text = std::nullopt, .raw = Value::object()}));
  EXPECT_EQ(answer_text(json_loads(R"({"choices": [{"message": {"content": null}}]})")), "");
  EXPECT_EQ(chat_response(json_loads(R"({"choices": [{"finish_reason": "length", "message":
      {"tool_calls": [{"function": {"name": "f"}}]}}]})"))
                .finish_reason,
            "length");
}

TEST(OpenAIProtocol, MalformedToolCallsFailTheAnswer) {
  try {
    chat_response(json_loads(R"({"choices": [{"message": {"tool_calls": [
        {"function": {"arguments": "{oops"}}]}}]})"));
    FAIL();
  } catch (const ValueError& error) {
    EXPECT_STREQ(error.what(),
                 "tool call '<unknown>' ('<unknown>') returned malformed JSON arguments: '{oops'");
  }
  EXPECT_THROW(chat_response(json_loads(R"({"choices": [{"message": {"tool_calls": [
      {"id": "x", "function": {"arguments": "{}"}}]}}]})")),
               KeyError);
  EXPECT_THROW(chat_response(json_loads(R"({"choices": []})")), IndexError);
}

// A choice without a usable message is a broken reply, never an empty answer.
TEST(OpenAIProtocol, RefusesAnAnswerOfTheWrongShape) {
  struct Case {
    const char* reply;
    const char* error;
    bool text_too;  // `answer_text` reads no tool calls
  };
  const Case cases[] = {
      {"[]", "a reply must be a JSON object, got list", true},
      {R"({"choices": [null]})", "'choices[0]' must be a dict, got NoneType", true},
      {R"({"choices": [{"message": null}]})", "'message' must be a dict, got NoneType", true},
      {R"({"choices": [{"message": "hello"}]})", "'message' must be a dict, got str", true},
      {R"({"choices": [{"message": []}]})", "'message' must be a dict, got list", true},
      {R"({"choices": [{"message": {"content": "hi", "tool_calls": "x"}}]})",
       "'tool_calls' must be a list, got str", false},
      {R"({"choices": [{"message": {"tool_calls": {"a": {"function": {"name": "f"}}}}}]})",
       "'tool_calls' must be a list, got dict", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    const Value answer = json_loads(c.reply);
    EXPECT_EQ(test::refusal_of(chat_response, answer), c.error);
    if (c.text_too) EXPECT_EQ(test::refusal_of(answer_text, answer), c.error);
  }
}

// Compatible servers send the content as a list of parts, a reasoning server with a thinking
// part beside the text: the answer is the text parts joined, never the list's printed form.
TEST(OpenAIProtocol, ContentPartsAnswerTheirTextParts) {
  struct Case {
    const char* content;
    std::optional<std::string> text;  // of `chat_response`; `answer_text` gives "" for none
    const char* extra = "";           // more of the message
  };
  const Case cases[] = {
      {R"([{"type": "thinking", "thinking": "The capital."}, {"type": "text", "text": "Paris."}])",
       "Paris."},
      {R"([{"type": "text", "text": "Par"}, {"type": "image_url", "image_url": {"url": "x"}},
           {"type": "text", "text": "is."}])",
       "Paris."},
      {"[]", std::nullopt},
      // Tool calls are the answer; the thinking beside them is no text.
      {R"([{"type": "thinking", "thinking": "Look it up."}])", std::nullopt,
       R"(, "tool_calls": [{"id": "c1", "function": {"name": "f", "arguments": "{}"}}])"},
      // A bare text or a text part whose text is null is no text part: skipped, not refused.
      {R"(["thinking..."])", std::nullopt,
       R"(, "tool_calls": [{"id": "c1", "function": {"name": "f", "arguments": "{}"}}])"},
      {R"([{"type": "text", "text": null}])", std::nullopt,
       R"(, "tool_calls": [{"id": "c1", "function": {"name": "f", "arguments": "{}"}}])"},
      {R"(["note", {"type": "text", "text": null}, {"type": "text", "text": "Paris."}])", "Paris."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    const Value answer = json_loads(std::string(R"({"choices": [{"message": {"content": )") +
                                    c.content + c.extra + "}}]}");
    EXPECT_EQ(chat_response(answer).text, c.text);
    EXPECT_EQ(answer_text(answer), c.text.value_or(""));
  }
  const std::pair<const char*, const char*> refused[] = {
      {R"([{"type": "thinking", "thinking": "The user asks."}])", "'content' holds no text part"},
      {R"(["Paris."])", "'content' holds no text part"},
      {R"([{"type": "text", "text": null}])", "'content' holds no text part"},
      {R"([{"type": "text", "text": 3}])", "'text' of a text part must be a str, got int"},
  };
  for (const auto& [content, error] : refused) {
    SCOPED_TRACE(content);
    const Value answer =
        json_loads(std::string(R"({"choices": [{"message": {"content": )") + content + "}}]}");
    EXPECT_EQ(test::refusal_of(chat_response, answer), error);
    EXPECT_EQ(test::refusal_of(answer_text, answer), error);
  }
}

TEST(OpenAIProtocol, StreamChunksYieldContentAndFailOnVendorErrors) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> chunks = {
      {R"({"choices": [{"delta": {"content": "Hi"}}]})", "Hi"},
      {R"({"choices": [{"delta": {"role": "assistant"}}]})", std::nullopt},
      {R"({"choices": [{"delta": {"content": ""}, "finish_reason": "stop"}]})", std::nullopt},
      {R"({"usage": {"total_tokens": 3}})", std::nullopt},
      {R"({"choices": [{"delta": {"content": [{"type": "text", "text": "Hi"}]}}]})", "Hi"},
      {R"({"choices": [{"delta": {"content": [{"type": "thinking", "thinking": "Hm"}]}}]})",
       std::nullopt},
      {R"({"error": null, "choices": [{"delta": {"content": "Hi"}}]})", "Hi"},
  };
  for (const auto& [chunk, text] : chunks) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(chunk_text(json_loads(chunk)), text);
  }
  EXPECT_THROW(chunk_text(json_loads(R"({"choices": []})")), IndexError);
  EXPECT_THROW(chunk_text(json_loads(R"({"error": {"message": "rate limited"}})")),
               errors::ProviderError);
}

TEST(OpenAIProtocol, ReadsEmbeddingReplies) {
  EXPECT_EQ(
      first_embedding(json_loads(R"({"data": [{"embedding": [1, "2.5"]}, {"embedding": [9]}]})")),
      (Embedding{1.0, 2.5}));
  EXPECT_EQ(embeddings(json_loads(R"({"data": [{"index": 1, "embedding": [1]},
                                               {"index": 0, "embedding": [0]}]})"),
                       2),
            (std::vector<Embedding>{{0.0}, {1.0}}));
  const std::vector<std::pair<std::string, std::string>> failures = {
      {R"({})",
       "embedding response contained no data: expected raw['data'] to be a non-empty "
       "list, got None"},
      {R"({"data": []})",
       "embedding response contained no data: expected raw['data'] to be a "
       "non-empty list, got []"},
  };
  for (const auto& [reply, message] : failures) {
    try {
      first_embedding(json_loads(reply));
      FAIL();
    } catch (const ValueError& error) {
      EXPECT_EQ(error.what(), message);
    }
  }
  try {
    embeddings(json_loads(R"({"data": [{"embedding": []}, {"embedding": []}, {"embedding": []}]})"),
               2);
    FAIL();
  } catch (const ValueError& error) {
    EXPECT_STREQ(error.what(), "embedding response length mismatch: expected 2 vectors, got 3");
  }
}

TEST(OpenAIProtocol, RefusesEmbeddingDataThatIsNoList) {
  const std::vector<std::pair<std::string, std::string>> replies = {
      {R"({"data": "error"})", "'data' must be a list, got str"},
      {R"({"data": {"embedding": [1]}})", "'data' must be a list, got dict"},
      {R"({"data": 3})", "'data' must be a list, got int"},
  };
  for (const auto& [reply, message] : replies) {
    SCOPED_TRACE(reply);
    for (const bool batch : {false, true}) {
      try {
        if (batch) {
          embeddings(json_loads(reply), 1);
        } else {
          first_embedding(json_loads(reply));
        }
        FAIL();
      } catch (const TypeError& error) {
        EXPECT_EQ(error.what(), message);
      }
    }
  }
}

}  // namespace
}  // namespace korvel::providers::internal::openai
