#include "korvel/providers/gemini.hpp"

#include <gtest/gtest.h>

#include "korvel/async/run.hpp"
#include "korvel/errors/provider.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/infrastructure/http/errors.hpp"
#include "korvel/logging/capture.hpp"
#include "peers/generate_content_peer.hpp"
#include "providers/vendor_support.hpp"
#include "support/log_records.hpp"

namespace korvel::providers {
namespace {

using async::run;
using infrastructure::http::HttpStatusError;
using infrastructure::http::HttpTimeoutError;
using test_support::peers::GenerateContentPeer;

constexpr std::string_view kLogger = "korvel.providers.gemini";

GeminiProvider provider_for(const GenerateContentPeer& peer, GeminiOptions options = {}) {
  if (options.api_key.empty()) options.api_key = "g-key";
  options.base_url = peer.base_url();
  return GeminiProvider(std::move(options));
}

TEST(GeminiProvider, ToolCallsCarryTheirThoughtSignatureIntoTheNextTurn) {
  GenerateContentPeer peer("g-key");
  peer.push(
      {.body = R"({"candidates": [{"finishReason": "STOP", "content": {"role": "model", "parts": [
      {"text": "thinking", "thought": true},
      {"functionCall": {"name": "weather", "args": {"city": "Oslo"}}, "thoughtSignature": "sig-1"}]}}],
      "usageMetadata": {"promptTokenCount": 5, "candidatesTokenCount": 2, "totalTokenCount": 9}})"});
  peer.push({.body = R"({"candidates": [{"content": {"parts": [{"text": "Sunny"}]}}]})"});
  GeminiProvider model = provider_for(peer, {.model = "tuned/model 1"});
  std::vector<core::Message> turns{{.role = "user", .content = "Weather?"}};
  ChatParameters tools{.tools = std::vector<Value>{{{"name", "weather"}}},
                       .tool_choice = "required"};
  ProviderResponse first = run(model.chat(turns, tools));
  ASSERT_TRUE(first.tool_calls);
  const ProviderToolCall call = (*first.tool_calls)[0];
  EXPECT_EQ(call, (ProviderToolCall{.id = "call_1",
                                    .name = "weather",
                                    .arguments = {{"city", "Oslo"}},
                                    .extras = {{"thoughtSignature", "sig-1"}}}));
  EXPECT_EQ(first.finish_reason, "tool_calls");
  EXPECT_EQ(first.usage, (ProviderUsage{5, 2, 9}));

  turns.push_back({.role = "assistant",
                   .metadata = {{"tool_calls",
                                 {{{"id", call.id},
                                   {"name", call.name},
                                   {"arguments", call.arguments},
                                   {"extras", call.extras}}}}}});
  turns.push_back(
      {.role = "tool", .content = R"({"sky": "clear"})", .metadata = {{"tool_name", "weather"}}});
  ProviderResponse second = run(model.chat(turns, tools));
  EXPECT_EQ(second.text, "Sunny");

  auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The key travels in a header, never in the address; the model is one encoded path segment.
  EXPECT_EQ(requests[0].target, "/v1beta/models/tuned%2Fmodel%201:generateContent");
  EXPECT_EQ(requests[0].query, "");
  EXPECT_EQ(requests[0].json()["toolConfig"],
            (Value{{"functionCallingConfig", {{"mode", "ANY"}}}}));
  auto contents = requests[1].json()["contents"];
  EXPECT_EQ(contents[1]["parts"][0]["thoughtSignature"], "sig-1");
  EXPECT_EQ(contents[2]["parts"][0]["functionResponse"]["response"], (Value{{"sky", "clear"}}));
}

TEST(GeminiProvider, StructuredOutputAndImagesGoIntoTheRequest) {
  GenerateContentPeer peer("g-key");
  peer.push({.body = R"({"candidates": [{"content": {"parts": [{"text": "{\"n\": 1}"}]}}]})"});
  GeminiProvider model = provider_for(peer);
  ProviderResponse answer = run(
      model.chat(std::vector<core::Message>{{.role = "user", .content = "Count"}},
                 {.response_format = {{"type", "object"},
                                      {"title", "T"},
                                      {"properties", {{"title", {{"type", "string"}}}}}},
                  .images = std::vector<Value>{{{"data", "iVBO"}, {"media_type", "image/png"}}}},
                 Value{{"model", "gemini-pro"}, {"temperature", 0}}));
  EXPECT_EQ(answer.text, "{\"n\": 1}");
  auto request = peer.requests().at(0);
  EXPECT_EQ(request.path, "/v1beta/models/gemini-pro:generateContent");
  auto body = request.json();
  EXPECT_EQ(body["generationConfig"],
            json_loads(R"({"temperature": 0, "responseMimeType": "application/json",
                           "responseSchema": {"type": "object", "properties": {"title": {"type": "string"}}}})"));
  EXPECT_EQ(body["contents"][0]["parts"][1],
            json_loads(R"({"inlineData": {"mimeType": "image/png", "data": "iVBO"}})"));
}

TEST(GeminiProvider, RetriesOverloadAfterBackOffWaitsOnTheLoop) {
  GenerateContentPeer peer("g-key");
  peer.push({.status = 503, .body = R"({"error": {"code": 503}})"});
  peer.push({.status = 429, .body = R"({"error": {"code": 429}})"});
  peer.push(
      {.body = R"({"candidates": [{"content": {"parts": [{"text": "a"}, {"text": "b"}]}}]})"});
  GeminiProvider model = provider_for(peer);
  logging::LogCapture capture;
  test::Outcome outcome = test::complete_on_virtual_time(model);
  EXPECT_EQ(outcome.text, "ab");
  EXPECT_EQ(outcome.loop_ms, 3000);
  EXPECT_EQ(test_support::messages_from(capture, kLogger),
            (std::vector<std::string>{"Gemini HTTP 503 on attempt 1/3, retrying in 1.0s",
                                      "Gemini HTTP 429 on attempt 2/3, retrying in 2.0s"}));
  EXPECT_EQ(GeminiProvider({.api_key = "k", .retry_waits = std::vector<double>{0.5, 3}}).backoff(3),
            3.0);
  EXPECT_EQ(GeminiProvider({.api_key = "k", .retry_waits = std::vector<double>{}}).backoff(2), 4.0);
}

TEST(GeminiProvider, AFinalStatusIsRaisedWithTheVendorReplyAndNoKey) {
  GenerateContentPeer peer("g-key");
  GeminiProvider model = provider_for(peer, {.api_key = "bad-key"});
  try {
    run(model.complete("x"));
    FAIL();
  } catch (const HttpStatusError& error) {
    EXPECT_EQ(error.status(), 403);
    EXPECT_NE(std::string(error.what()).find("\nResponse: {\"error\""), std::string::npos);
    EXPECT_EQ(std::string(error.what()).find("bad-key"), std::string::npos);
  }
  EXPECT_EQ(peer.requests().size(), 1u);
}

TEST(GeminiProvider, TimedOutCallsAreRepeatedUpToTimeoutRetries) {
  GenerateContentPeer peer("g-key");
  peer.push({.chunks = {"{"}, .stall_after = 1});
  peer.push({.chunks = {"{"}, .stall_after = 1});
  GeminiProvider model = provider_for(peer, {.timeout = 0.2, .timeout_retries = 2});
  logging::LogCapture capture;
  EXPECT_THROW(run(model.complete("x")), HttpTimeoutError);
  EXPECT_EQ(peer.requests().size(), 2u);
  EXPECT_EQ(test_support::messages_from(capture, kLogger),
            (std::vector<std::string>{"Gemini socket timeout on attempt 1/2, retrying"}));
}

TEST(GeminiProvider, StreamYieldsEventTextAndFailsOnAVendorError) {
  GenerateContentPeer peer("g-key");
  peer.push(
      {.content_type = "text/event-stream",
       .chunks = {
           "data: {\"candidates\": [{\"content\": {\"parts\": [{\"text\": \"Hel\"}]}}]}\r\n\r\n",
           ": keep-alive\r\n\r\n",
           "data: {\"candidates\": [{\"content\": {\"parts\": [{\"functionCall\": {\"name\": "
           "\"f\"}}]}}]}\r\n\r\n",
           "data: {\"candidates\": [{\"content\": {\"parts\": [{\"text\": \"lo\"}]}}]}\r\n\r\n",
           "data: {\"error\": {\"code\": 500, \"message\": \"backend failed\"}}\r\n\r\n"}});
  GeminiProvider model = provider_for(peer);
  test::Drained drained = test::drain(model.stream("x", Value{{"temperature", 0.5}}));
  EXPECT_EQ(drained.pieces, (std::vector<std::string>{"Hel", "lo"}));
  EXPECT_THROW(std::rethrow_exception(drained.failure), errors::ProviderError);
  auto request = peer.requests().at(0);
  EXPECT_EQ(request.path, "/v1beta/models/gemini-2.0-flash:streamGenerateContent");
  EXPECT_EQ(request.json(), json_loads(R"({"contents": [{"role": "user", "parts": [{"text": "x"}]}],
                                           "generationConfig": {"temperature": 0.5}})"));
}

// Without SSE the format streams one JSON array whose elements are its events: each element's
// text is a piece of the stream; an element the format cannot read, a vendor error among them, or
// an array that is cut off or nested past the parser's depth fails the stream, never ends it
// empty or short.
TEST(GeminiProvider, StreamAnsweredAsAJsonArrayReadsEachElementAsAnEvent) {
  const auto event = [](const std::string& text) {
    return R"({"candidates": [{"content": {"role": "model", "parts": [{"text": ")" + text +
           R"("}]}}]})";
  };
  const std::string answer = "[" + event("the ") + ",\n" + event("answer") + "]";
  struct Case {
    const char* label;
    std::vector<std::string> chunks;
    std::vector<std::string> pieces;
    bool fails;
  };
  const std::vector<Case> cases = {
      {"whole", {answer}, {"the ", "answer"}, false},
      {"in pieces after white space",
       {"\r\n", answer.substr(0, 1), answer.substr(1, 30), answer.substr(31)},
       {"the ", "answer"},
       false},
      {"an element without text is passed over",
       {"[" + event("the ") + R"(, {"candidates": [{"finishReason": "STOP"}]}, )" +
        event("answer") + "]"},
       {"the ", "answer"},
       false},
      {"a vendor error after a piece",
       {"[" + event("Hel") + R"(, {"error": {"code": 500, "message": "backend failed"}}])"},
       {"Hel"},
       true},
      {"an element that is no event", {"[" + event("Hel") + ", 7]"}, {"Hel"}, true},
      {"cut off", {answer.substr(0, answer.size() - 3)}, {}, true},
      {"nested past the depth limit", {std::string(2000, '[') + std::string(2000, ']')}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    GenerateContentPeer peer("g-key");
    peer.push({.content_type = "application/json", .chunks = c.chunks});
    GeminiProvider model = provider_for(peer);
    test::Drained drained = test::drain(model.stream("x"));
    EXPECT_EQ(drained.pieces, c.pieces);
    EXPECT_EQ(static_cast<bool>(drained.failure), c.fails);
  }
}

TEST(GeminiProvider, ChecksItsRetrySettingsInOrder) {
  const std::vector<std::pair<GeminiOptions, std::string>> cases = {
      {{.api_key = "k", .timeout_retries = 0, .max_retries = 0},
       "timeout_retries must be at least 1"},
      {{.api_key = "k", .max_retries = 0}, "max_retries must be at least 1"},
      {{.api_key = "k", .retry_waits = std::vector<double>{1.0, -1.0}},
       "retry_waits must not contain a negative wait"},
  };
  for (const auto& [options, message] : cases) {
    try {
      GeminiProvider{options};
      FAIL() << message;
    } catch (const ValueError& error) {
      EXPECT_EQ(error.what(), message);
    }
  }
  EXPECT_THROW(run(GeminiProvider({.api_key = "k"}).embed("x")), NotImplementedError);
}

}  // namespace
}  // namespace korvel::providers
