#include "korvel/providers/anthropic.hpp"

#include <gtest/gtest.h>

#include "korvel/async/run.hpp"
#include "korvel/errors/provider.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/validated.hpp"
#include "korvel/infrastructure/http/errors.hpp"
#include "korvel/logging/capture.hpp"
#include "peers/messages_peer.hpp"
#include "providers/vendor_support.hpp"
#include "support/log_records.hpp"

namespace korvel::providers {
namespace {

using async::run;
using infrastructure::http::HttpStatusError;
using infrastructure::http::HttpTimeoutError;
using test_support::peers::MessagesPeer;
using test_support::peers::ScriptedReply;

constexpr std::string_view kLogger = "korvel.providers.anthropic";

AnthropicProvider provider_for(const MessagesPeer& peer, AnthropicOptions options = {}) {
  if (options.api_key.empty()) options.api_key = "key-1";
  options.base_url = peer.base_url() + "//";
  return AnthropicProvider(std::move(options));
}

std::string sse(const std::string& event, const std::string& data) {
  return "event: " + event + "\r\ndata: " + data + "\r\n\r\n";
}

std::string text_delta(const std::string& text) {
  return R"({"type": "content_block_delta", "index": 0, "delta": {"type": "text_delta", "text": ")" +
         text + R"("}})";
}

TEST(AnthropicProvider, ChatSendsTheVendorRequestAndReadsToolCalls) {
  MessagesPeer peer("key-1");
  peer.push({.body = R"({"id": "msg_1", "type": "message", "role": "assistant",
      "content": [{"type": "text", "text": "Looking."},
                  {"type": "tool_use", "id": "toolu_1", "name": "weather", "input": {"city": "Oslo"}}],
      "stop_reason": "tool_use", "usage": {"input_tokens": 12, "output_tokens": 7}})"});
  AnthropicProvider model = provider_for(peer);
  ProviderResponse answer =
      run(model.chat(std::vector<core::Message>{{.role = "system", .content = "Be brief."},
                                                {.role = "user", .content = "Weather in Oslo?"}},
                     {.tools = std::vector<Value>{{{"name", "weather"}}}, .tool_choice = "auto"},
                     Value{{"temperature", 0.2}}));
  EXPECT_EQ(answer.text, "Looking.");
  ASSERT_TRUE(answer.tool_calls);
  EXPECT_EQ(
      (*answer.tool_calls)[0],
      (ProviderToolCall{.id = "toolu_1", .name = "weather", .arguments = {{"city", "Oslo"}}}));
  EXPECT_EQ(answer.usage, (ProviderUsage{12, 7, 19}));
  EXPECT_EQ(answer.finish_reason, "tool_calls");

  auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("anthropic-version"), "2023-06-01");
  auto body = requests[0].json();
  EXPECT_EQ(body["model"], "claude-opus-4-8");
  EXPECT_EQ(body["system"], "Be brief.");
  EXPECT_EQ(body["temperature"], 0.2);
  EXPECT_EQ(body["tool_choice"], (Value{{"type", "auto"}}));
}

// An agent without tools still names a tool choice; the vendor refuses it without tools.
TEST(AnthropicProvider, AToolChoiceGoesOnlyWithTools) {
  MessagesPeer peer("key-1");
  peer.push(
      {.body = R"({"content": [{"type": "text", "text": "hi"}], "stop_reason": "end_turn"})"});
  AnthropicProvider model = provider_for(peer);
  ProviderResponse answer = run(model.chat(
      std::vector<core::Message>{{.role = "user", .content = "hello"}}, {.tool_choice = "auto"}));
  EXPECT_EQ(answer.text, "hi");
  EXPECT_FALSE(peer.requests().at(0).json().contains("tool_choice"));
}

TEST(AnthropicProvider, RetriesOverloadStatusesOnTheLoopAndRaisesFinalOnes) {
  struct Case {
    std::string name;
    int max_retries;
    std::vector<int> statuses;  // the last one is 200 when the call succeeds
    std::vector<std::string> warnings;
    std::optional<int> raised;
    double waited_ms;
  };
  const std::vector<Case> cases = {
      {"overload then success",
       3,
       {503, 200},
       {"Anthropic HTTP 503 on attempt 1/3, retrying in 1s"},
       std::nullopt,
       1000},
      {"overloaded to the last attempt",
       3,
       {529, 529, 529},
       {"Anthropic HTTP 529 on attempt 1/3, retrying in 1s",
        "Anthropic HTTP 529 on attempt 2/3, retrying in 2s"},
       529,
       3000},
      {"a final status", 3, {400}, {}, 400, 0},
      {"one attempt only", 1, {429}, {}, 429, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessagesPeer peer("key-1");
    for (int status : c.statuses) {
      peer.push({.status = status,
                 .body = status == 200
                             ? R"({"content": [{"type": "text", "text": "ok"}]})"
                             : R"({"type": "error", "error": {"type": "overloaded_error"}})"});
    }
    AnthropicProvider model = provider_for(peer, {.max_retries = c.max_retries});
    logging::LogCapture capture;
    test::Outcome outcome = test::complete_on_virtual_time(model);
    EXPECT_EQ(outcome.status, c.raised);
    if (c.raised) {
      EXPECT_TRUE(outcome.message.ends_with(
          "\nResponse: {\"type\": \"error\", \"error\": {\"type\": \"overloaded_error\"}}"))
          << outcome.message;
    } else {
      EXPECT_EQ(outcome.text, "ok");
    }
    EXPECT_EQ(outcome.loop_ms, c.waited_ms);
    EXPECT_EQ(peer.requests().size(), c.statuses.size());
    EXPECT_EQ(test_support::messages_from(capture, kLogger), c.warnings);
  }
}

TEST(AnthropicProvider, AWrongKeyIsRefusedByTheVendor) {
  MessagesPeer peer("key-1");
  AnthropicProvider model = provider_for(peer, {.api_key = "wrong"});
  try {
    run(model.complete("hi"));
    FAIL();
  } catch (const HttpStatusError& error) {
    EXPECT_EQ(error.status(), 401);
    EXPECT_EQ(std::string(error.what()).find("wrong"), std::string::npos);
  }
}

TEST(AnthropicProvider, StreamYieldsTextDeltasAndSkipsEverythingElse) {
  MessagesPeer peer("key-1");
  peer.push({.content_type = "text/event-stream",
             .chunks = {sse("message_start", R"({"type": "message_start"})"), ": a comment\r\n\r\n",
                        sse("content_block_delta", text_delta("Hi")),
                        "event: content_block_delta\r\ndata:" + text_delta(" there") + "\r\n\r\n",
                        sse("content_block_delta", text_delta("")), "data: [not json]\n\n",
                        "data:\n\n", sse("message_stop", R"({"type": "message_stop"})")}});
  AnthropicProvider model = provider_for(peer);
  logging::LogCapture capture;
  test::Drained drained = test::drain(model.stream("greet", Value{{"max_tokens", 10}}));
  EXPECT_FALSE(drained.failure);
  EXPECT_EQ(drained.pieces, (std::vector<std::string>{"Hi", " there"}));
  EXPECT_EQ(test_support::messages_from(capture, kLogger),
            (std::vector<std::string>{"Skipping malformed SSE data line: '[not json]'"}));
  auto body = peer.requests().at(0).json();
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["max_tokens"], 10);
}

TEST(AnthropicProvider, AVendorErrorMidStreamFailsTheStreamAfterItsPieces) {
  MessagesPeer peer("key-1");
  peer.push(
      {.content_type = "text/event-stream",
       .chunks = {
           sse("content_block_delta", text_delta("Part")),
           sse("error",
               R"({"type": "error", "error": {"type": "overloaded_error", "message": "Overloaded"}})")}});
  AnthropicProvider model = provider_for(peer);
  test::Drained drained = test::drain(model.stream("x"));
  EXPECT_EQ(drained.pieces, (std::vector<std::string>{"Part"}));
  EXPECT_THROW(std::rethrow_exception(drained.failure), errors::ProviderError);
}

TEST(AnthropicProvider, AStalledStreamFailsAfterTheTimeout) {
  MessagesPeer peer("key-1");
  peer.push({.content_type = "text/event-stream",
             .chunks = {sse("content_block_delta", text_delta("a"))},
             .stall_after = 1});
  AnthropicProvider model = provider_for(peer, {.timeout = 0.3});
  test::Drained drained = test::drain(model.stream("x"));
  EXPECT_EQ(drained.pieces, (std::vector<std::string>{"a"}));
  EXPECT_THROW(std::rethrow_exception(drained.failure), HttpTimeoutError);
}

TEST(AnthropicProvider, DroppingAStreamClosesTheConnection) {
  MessagesPeer peer("key-1");
  peer.push({.content_type = "text/event-stream",
             .chunks = {sse("content_block_delta", text_delta("first"))},
             .trickle_until_closed = true});
  AnthropicProvider model = provider_for(peer);
  auto first = run([](AnthropicProvider& m) -> async::Task<std::optional<std::string>> {
    auto pieces = m.stream("x");
    co_return co_await pieces.next();
  }(model));
  EXPECT_EQ(first, "first");
  for (int i = 0; i < 200 && !peer.saw_client_leave(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(peer.saw_client_leave());
  EXPECT_EQ(peer.requests().size(), 1u);
}

TEST(AnthropicProvider, RefusesEmbeddingsAndUnsafeSettings) {
  MessagesPeer peer("key-1");
  AnthropicProvider model = provider_for(peer);
  EXPECT_THROW(run(model.embed("x")), NotImplementedError);
  EXPECT_TRUE(peer.requests().empty());
  EXPECT_THROW(AnthropicProvider({.api_key = "k", .max_retries = 0}), ValueError);
  EXPECT_THROW(AnthropicProvider({.api_key = "k", .base_url = "http://api.example/v1"}),
               ValueError);
  EXPECT_NO_THROW(AnthropicProvider({.api_key = "k", .base_url = "http://localhost:8080/v1"}));
  EXPECT_THROW(AnthropicProvider::from_options(Value::object()), ValidationError);
  EXPECT_THROW(AnthropicProvider::from_options({{"api_key", "k"}, {"temperature", 1}}),
               ValidationError);
  EXPECT_EQ(AnthropicProvider({.api_key = "k", .base_url = ""}).base_url(),
            AnthropicProvider::BASE_URL);
}

}  // namespace
}  // namespace korvel::providers
