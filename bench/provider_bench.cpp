// The providers' own cost over HTTP: a chat through the chat-completions provider against a
// loopback peer, beside the same request and reply bytes through the bare HTTP client (the
// difference is the provider's mapping, encoding and parsing), and a 500-event streamed answer.
#include <benchmark/benchmark.h>

#include <string>

#include "korvel/async/run.hpp"
#include "korvel/host/json.hpp"
#include "korvel/infrastructure/http/client.hpp"
#include "korvel/providers/internal/openai_protocol.hpp"
#include "korvel/providers/openai_compat.hpp"
#include "peers/chat_completions_peer.hpp"

namespace {

using korvel::Value;
using korvel::async::Task;
namespace http = korvel::infrastructure::http;
namespace providers = korvel::providers;

const std::string kAnswer = R"({"id": "c", "choices": [{"index": 0, "finish_reason": "stop",
    "message": {"role": "assistant", "content": "The capital of France is Paris."}}],
    "usage": {"prompt_tokens": 21, "completion_tokens": 8, "total_tokens": 29}})";

std::vector<korvel::core::Message> question() {
  return {{.role = "system", .content = "Answer in one sentence."},
          {.role = "user", .content = "What is the capital of France?"}};
}

Task<void> chat_loop(benchmark::State& state, providers::OpenAICompatibleProvider& model) {
  for (auto _ : state) {
    providers::ProviderResponse answer = co_await model.chat(question());
    benchmark::DoNotOptimize(answer);
  }
}

void BM_ChatRoundTripLoopback(benchmark::State& state) {
  korvel::test_support::peers::ChatCompletionsPeer peer("sk-bench");
  peer.forget_requests();
  peer.answer_always({.body = kAnswer});
  providers::OpenAICompatibleProvider model({.api_key = "sk-bench", .base_url = peer.base_url()});
  korvel::async::run(chat_loop(state, model));
}
BENCHMARK(BM_ChatRoundTripLoopback)->UseRealTime();

// The provider's share of a chat without the network: payload, JSON text out, JSON text in,
// answer record.
void BM_ChatMappingOnly(benchmark::State& state) {
  const std::vector<korvel::core::Message> messages = question();
  for (auto _ : state) {
    Value payload =
        providers::internal::openai::chat_payload(messages, {}, Value::object(), "gpt-4o-mini");
    std::string body = korvel::json_dumps(payload);
    providers::ProviderResponse answer =
        providers::internal::openai::chat_response(korvel::json_loads(kAnswer));
    benchmark::DoNotOptimize(body);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_ChatMappingOnly);

Task<void> http_loop(benchmark::State& state, http::HttpClient& client, std::string url) {
  const std::string body =
      korvel::json_dumps({{"model", "gpt-4o-mini"},
                          {"messages",
                           {{{"role", "system"}, {"content", "Answer in one sentence."}},
                            {{"role", "user"}, {"content", "What is the capital of France?"}}}}});
  for (auto _ : state) {
    http::HttpResponse response = co_await client.request(
        {.method = "POST",
         .url = url,
         .headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer sk-bench"}},
         .body = body});
    benchmark::DoNotOptimize(response);
  }
}

void BM_HttpRoundTripOnly(benchmark::State& state) {
  korvel::test_support::peers::ChatCompletionsPeer peer("sk-bench");
  peer.forget_requests();
  peer.answer_always({.body = kAnswer});
  http::HttpClient client;
  korvel::async::run(http_loop(state, client, peer.base_url() + "/chat/completions"));
}
BENCHMARK(BM_HttpRoundTripOnly)->UseRealTime();

Task<void> stream_loop(benchmark::State& state, providers::OpenAICompatibleProvider& model) {
  for (auto _ : state) {
    auto pieces = model.stream("Tell a long story");
    std::size_t count = 0;
    while (auto piece = co_await pieces.next()) count += piece->size();
    benchmark::DoNotOptimize(count);
  }
}

void BM_StreamChatLoopback(benchmark::State& state) {
  korvel::test_support::peers::ChatCompletionsPeer peer("sk-bench");
  peer.forget_requests();
  std::string events;
  for (int i = 0; i < 500; ++i) {
    events += "data: {\"choices\": [{\"index\": 0, \"delta\": {\"content\": \"word" +
              std::to_string(i) + " \"}}]}\n\n";
  }
  events += "data: [DONE]\n\n";
  peer.answer_always({.content_type = "text/event-stream", .chunks = {events}});
  providers::OpenAICompatibleProvider model({.api_key = "sk-bench", .base_url = peer.base_url()});
  korvel::async::run(stream_loop(state, model));
}
BENCHMARK(BM_StreamChatLoopback)->UseRealTime();

}  // namespace
