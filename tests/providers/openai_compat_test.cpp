#include "korvel/providers/openai_compat.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "korvel/async/run.hpp"
#include "korvel/errors/provider.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/infrastructure/http/errors.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/providers/factory.hpp"
#include "peers/chat_completions_peer.hpp"
#include "peers/raw_http_peer.hpp"
#include "providers/vendor_support.hpp"
#include "support/ended_loop.hpp"
#include "support/log_records.hpp"

namespace korvel::providers {
namespace {

using async::run;
using infrastructure::http::HttpStatusError;
using test_support::peers::ChatCompletionsPeer;

constexpr std::string_view kLogger = "korvel.providers.openai_compat";

OpenAICompatibleProvider provider_for(const ChatCompletionsPeer& peer,
                                      OpenAICompatibleOptions options = {}) {
  if (options.api_key.empty()) options.api_key = "sk-1";
  options.base_url = peer.base_url() + "/";
  return OpenAICompatibleProvider(std::move(options));
}

std::string chunk(const std::string& content) {
  return "data: {\"choices\": [{\"delta\": {\"content\": \"" + content + "\"}}]}\r\n\r\n";
}

TEST(OpenAICompatibleProvider, ChatReadsToolCallsAndRefusesMalformedArguments) {
  ChatCompletionsPeer peer("sk-1");
  peer.push(
      {.body = R"({"choices": [{"finish_reason": "tool_calls", "message": {"role": "assistant",
      "content": null, "tool_calls": [{"id": "call_1", "type": "function",
      "function": {"name": "lookup", "arguments": "{\"q\": \"korvel\"}"}}]}}],
      "usage": {"prompt_tokens": 9, "completion_tokens": 4, "total_tokens": 13}})"});
  peer.push({.body = R"({"choices": [{"message": {"tool_calls": [{"id": "call_2",
      "function": {"name": "lookup", "arguments": "{\"q\": "}}]}}]})"});
  OpenAICompatibleProvider model = provider_for(peer);
  MessageList turns = std::vector<core::Message>{{.role = "user", .content = "find it"}};
  ChatParameters tools{.tools = std::vector<Value>{{{"name", "lookup"}}},
                       .response_format = {{"type", "object"}}};
  ProviderResponse answer = run(model.chat(turns, tools, Value{{"model", "gpt-x"}}));
  EXPECT_EQ(answer, (ProviderResponse{
                        .text = std::nullopt,
                        .tool_calls =
                            std::vector<ProviderToolCall>{
                                {.id = "call_1", .name = "lookup", .arguments = {{"q", "korvel"}}}},
                        .usage = {9, 4, 13},
                        .finish_reason = "tool_calls",
                        .raw = answer.raw}));
  EXPECT_THROW(run(model.chat(turns, tools)), ValueError);
  auto body = peer.requests().at(0).json();
  EXPECT_EQ(body["model"], "gpt-x");
  EXPECT_EQ(body["tools"][0]["type"], "function");
  EXPECT_EQ(body["response_format"]["json_schema"]["name"], "response");
  EXPECT_EQ(peer.requests().at(1).json()["model"], "gpt-4o-mini");
}

// An agent without tools still names a tool choice; the vendor refuses it without tools.
TEST(OpenAICompatibleProvider, AToolChoiceGoesOnlyWithTools) {
  ChatCompletionsPeer peer("sk-1");
  peer.push({.body = R"({"choices": [{"message": {"role": "assistant", "content": "hi"}}]})"});
  peer.push({.body = R"({"choices": [{"message": {"role": "assistant", "content": "hi"}}]})"});
  OpenAICompatibleProvider model = provider_for(peer);
  MessageList turns = std::vector<core::Message>{{.role = "user", .content = "hello"}};
  for (const ChatParameters& parameters :
       {ChatParameters{.tool_choice = "auto"},
        ChatParameters{.tools = std::vector<Value>{}, .tool_choice = "required"}}) {
    EXPECT_EQ(run(model.chat(turns, parameters)).text, "hi");
  }
  for (const auto& request : peer.requests()) EXPECT_FALSE(request.json().contains("tool_choice"));
}

TEST(OpenAICompatibleProvider, RetriesOverloadButNeverAFinalStatus) {
  ChatCompletionsPeer peer("sk-1");
  peer.push({.status = 500, .body = R"({"error": {"message": "oops"}})"});
  peer.push({.body = R"({"choices": [{"message": {"content": "fine"}}]})"});
  peer.push({.status = 501, .body = R"({"error": {"message": "no"}})"});
  OpenAICompatibleProvider model = provider_for(peer);
  logging::LogCapture capture;
  test::Outcome outcome = test::complete_on_virtual_time(model);
  EXPECT_EQ(outcome.text, "fine");
  EXPECT_EQ(outcome.loop_ms, 1000);
  EXPECT_EQ(
      test_support::messages_from(capture, kLogger),
      (std::vector<std::string>{"OpenAI-compatible HTTP 500 on attempt 1/3, retrying in 1s"}));
  try {
    run(model.conversation(std::vector<core::Message>{{.role = "user", .content = "y"}}));
    FAIL();
  } catch (const HttpStatusError& error) {
    EXPECT_EQ(error.status(), 501);
    EXPECT_TRUE(
        std::string(error.what()).ends_with("\nResponse: {\"error\": {\"message\": \"no\"}}"));
  }
  EXPECT_EQ(peer.requests().size(), 3u);
}

TEST(OpenAICompatibleProvider, NetworkFailuresAndUndecodableAnswersAreNotRetried) {
  logging::LogCapture capture;
  std::string closed_base;
  {
    ChatCompletionsPeer gone("sk-1");
    closed_base = gone.base_url();
  }
  OpenAICompatibleProvider unreachable({.api_key = "sk-1", .base_url = closed_base});
  EXPECT_THROW(run(unreachable.complete("x")), infrastructure::http::HttpConnectionError);

  ChatCompletionsPeer peer("sk-1");
  peer.push({.body = "not json"});
  EXPECT_THROW(run(provider_for(peer).complete("x")), host::JsonDecodeError);
  EXPECT_EQ(peer.requests().size(), 1u);
  EXPECT_TRUE(test_support::messages_from(capture, kLogger).empty());
}

// A completion is safe to ask twice: when the kept connection it went out on closes before its
// answer, the client asks again on a new connection and the caller gets the answer.
TEST(OpenAICompatibleProvider, ACompletionWhoseKeptConnectionClosedIsAskedAgain) {
  using Peer = ::korvel::test::RawHttpPeer;
  Peer peer([](const Peer::Request& request) {
    if (request.place > 0) return Peer::Reply{"", Peer::End::close};
    return Peer::ok(R"({"choices": [{"message": {"content": "hi"}}]})");
  });
  OpenAICompatibleProvider model({.api_key = "sk-1", .base_url = peer.url("")});
  const auto answers = run([&]() -> async::Task<std::vector<std::string>> {
    std::vector<std::string> texts;
    for (const char* prompt : {"first", "second"}) texts.push_back(co_await model.complete(prompt));
    co_return texts;
  }());
  EXPECT_EQ(answers, (std::vector<std::string>{"hi", "hi"}));
  ASSERT_EQ(peer.requests().size(), 3u);
  EXPECT_EQ(peer.requests()[1].body, peer.requests()[2].body);
}

TEST(OpenAICompatibleProvider, StreamEndsAtDoneWithOrWithoutTheSpace) {
  for (const std::string done : {"data: [DONE]\r\n\r\n", "data:[DONE]\n\n"}) {
    SCOPED_TRACE(done);
    ChatCompletionsPeer peer("sk-1");
    peer.push({.content_type = "text/event-stream",
               .chunks = {"data: {\"choices\": [{\"delta\": {\"role\": \"assistant\"}}]}\r\n\r\n",
                          ": comment\r\n\r\n", chunk("Hel"), "data: not-json\n\n", chunk("lo"),
                          "data: {\"choices\": [{\"delta\": {}, \"finish_reason\": \"stop\"}]}\n\n",
                          done, chunk("after the end")}});
    OpenAICompatibleProvider model = provider_for(peer);
    logging::LogCapture capture;
    test::Drained drained = test::drain(model.stream("hi", Value{{"stop", "x"}}));
    EXPECT_FALSE(drained.failure);
    EXPECT_EQ(drained.pieces, (std::vector<std::string>{"Hel", "lo"}));
    EXPECT_EQ(test_support::messages_from(capture, kLogger),
              (std::vector<std::string>{"Skipping malformed SSE data line: 'not-json'"}));
    EXPECT_EQ(
        peer.requests().at(0).json(),
        json_loads(R"({"model": "gpt-4o-mini", "messages": [{"role": "user", "content": "hi"}],
                             "stream": true, "stop": "x"})"));
  }
}

TEST(OpenAICompatibleProvider, StreamFailuresReachTheConsumerWithoutRetry) {
  {
    ChatCompletionsPeer peer("sk-1");
    peer.push({.status = 429, .body = R"({"error": {"message": "slow down"}})"});
    test::Drained drained = test::drain(provider_for(peer).stream("x"));
    EXPECT_TRUE(drained.pieces.empty());
    EXPECT_THROW(std::rethrow_exception(drained.failure), HttpStatusError);
    EXPECT_EQ(peer.requests().size(), 1u);
  }
  {
    ChatCompletionsPeer peer("sk-1");
    peer.push(
        {.content_type = "text/event-stream",
         .chunks = {chunk("par"), "data: {\"error\": {\"message\": \"server overloaded\"}}\n\n"}});
    test::Drained drained = test::drain(provider_for(peer).stream("x"));
    EXPECT_EQ(drained.pieces, (std::vector<std::string>{"par"}));
    EXPECT_THROW(std::rethrow_exception(drained.failure), errors::ProviderError);
  }
}

// How a host keeps a stream past the loop it was read on, to drop it after that loop's end.
enum class Kept { half_read, read_to_end, closed };

async::Task<void> read_and_keep(OpenAICompatibleProvider& model, Kept kept,
                                std::optional<async::Generator<std::string>>* stream) {
  stream->emplace(model.stream("hi"));
  if (kept == Kept::read_to_end) {
    while (co_await (*stream)->next()) {
    }
    co_return;
  }
  EXPECT_EQ(co_await (*stream)->next(), "Hel");
  if (kept == Kept::closed) (*stream)->close();
}

TEST(OpenAICompatibleProvider, AStreamDroppedAfterItsLoopTouchesNothingOfIt) {
  const std::pair<Kept, const char*> cases[] = {{Kept::half_read, "half read, the answer coming"},
                                                {Kept::read_to_end, "read to its end"},
                                                {Kept::closed, "closed inside the loop"}};
  for (const auto& [kept, name] : cases) {
    SCOPED_TRACE(name);
    ChatCompletionsPeer peer("sk-1");
    if (kept == Kept::read_to_end) {
      peer.push(
          {.content_type = "text/event-stream", .chunks = {chunk("Hel"), "data: [DONE]\n\n"}});
    } else {
      peer.push({.content_type = "text/event-stream",
                 .chunks = {chunk("Hel"), chunk("lo")},
                 .stall_after = 1});
    }
    OpenAICompatibleProvider model = provider_for(peer);
    std::optional<async::Generator<std::string>> stream;
    test_support::EndedLoop loop;
    loop.run(read_and_keep(model, kept, &stream));
    stream.reset();
    EXPECT_EQ(loop.bytes_changed(), 0U);
  }
}

TEST(OpenAICompatibleProvider, EmbedsThroughTheEmbeddingsEndpoint) {
  ChatCompletionsPeer peer("sk-1");
  peer.push(
      {.body =
           R"({"data": [{"index": 1, "embedding": [1, 2]}, {"index": 0, "embedding": [0.5, "3"]}]})"});
  peer.push({.body = R"({"data": [{"index": 0, "embedding": [7]}]})"});
  OpenAICompatibleProvider model = provider_for(peer, {.embedding_model = "emb-1"});
  EXPECT_EQ(run(model.embed_many({"a", "b"})), (std::vector<Embedding>{{0.5, 3.0}, {1.0, 2.0}}));
  EXPECT_EQ(run(model.embed("c")), (Embedding{7.0}));
  EXPECT_TRUE(run(model.embed_many({})).empty());
  EXPECT_EQ(peer.requests().at(0).json(), json_loads(R"({"model": "emb-1", "input": ["a", "b"]})"));
  EXPECT_THROW(run(provider_for(peer).embed("x")), NotImplementedError);
  EXPECT_EQ(peer.requests().size(), 2u);
}

TEST(OpenAICompatibleProvider, PresetsDifferOnlyInTheirDefaults) {
  ChatCompletionsPeer keyless("");
  keyless.push({.body = R"({"choices": [{"message": {"content": "local"}}]})"});
  OllamaProvider local({.base_url = keyless.base_url()});
  EXPECT_EQ(run(local.complete("x")), "local");
  EXPECT_EQ(keyless.requests().at(0).json()["model"], "llama3.1");

  EXPECT_EQ(OllamaProvider().base_url(), "http://localhost:11434/v1");
  EXPECT_EQ(OpenRouterProvider({.api_key = "k"}).base_url(), OpenRouterProvider::DEFAULT_BASE_URL);
  EXPECT_EQ(OpenRouterProvider({.api_key = "k"}).model(), "gpt-4o-mini");
  EXPECT_THROW(OpenAICompatibleProvider({.api_key = "k", .base_url = "http://10.0.0.8:8000/v1"}),
               ValueError);
}

TEST(BuiltinProviders, TheDefaultRegistryStartsWithTheFiveVendors) {
  EXPECT_EQ(default_registry().list(),
            (std::vector<std::string>{"gemini", "openai", "ollama", "openrouter", "anthropic"}));
  EXPECT_NE(dynamic_cast<OllamaProvider*>(create("ollama").get()), nullptr);
  EXPECT_NE(dynamic_cast<OpenRouterProvider*>(create("openrouter", {{"api_key", "k"}}).get()),
            nullptr);
  for (const std::string name : {"gemini", "openai", "openrouter", "anthropic"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(create(name), ValidationError);
  }
  EXPECT_THROW(create("OpenAI", {{"api_key", "k"}}), errors::ProviderNotFoundError);
}

}  // namespace
}  // namespace korvel::providers
