// Exception texts are what callers display and store: no error path may carry the password or
// key a caller handed in. Each row plants one secret and reads the text its failure gives.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/config/base.hpp"
#include "korvel/host/record.hpp"
#include "korvel/infrastructure/http/client.hpp"
#include "korvel/infrastructure/redis/client.hpp"
#include "korvel/providers/anthropic.hpp"
#include "korvel/providers/gemini.hpp"
#include "korvel/providers/openai_compat.hpp"
#include "peers/chat_completions_peer.hpp"
#include "peers/generate_content_peer.hpp"
#include "peers/messages_peer.hpp"
#include "support/redis_server.hpp"

namespace korvel::providers {
namespace {

namespace http = infrastructure::http;
using test_support::peers::ChatCompletionsPeer;
using test_support::peers::GenerateContentPeer;
using test_support::peers::MessagesPeer;

constexpr const char* kSecret = "S3CR3T-7f1c9a";

// The message of what `run` raises; "" when it raises nothing.
std::string failure_of(const std::function<void()>& run) {
  try {
    run();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

void fetch(http::HttpRequest request) {
  async::run(http::HttpClient().request(std::move(request)));
}

// A vendor's error reply that echoes the key it was sent, as vendors do.
std::string echoing(const std::string& key) {
  return R"({"error": {"message": "invalid x-api-key )" + key + R"("}})";
}

TEST(SecretsInErrors, NoErrorPathShowsThePlantedSecret) {
  const std::string secret = kSecret;
  const std::string key = "sk-" + secret;
  test_support::RedisServer redis(secret);
  struct Case {
    std::string name;
    std::function<std::string()> text;
  };
  const std::vector<Case> cases = {
      {"a password holding a '/'",
       [&] {
         return failure_of([&] {
           fetch({.url = "http://u:p/" + secret + "@127.0.0.1:1/x", .timeout_ms = 2000});
         });
       }},
      {"credentials before a host without a scheme",
       [&] {
         return failure_of([&] {
           fetch({.url = "admin:" + secret + "@127.0.0.1:1/collections", .timeout_ms = 2000});
         });
       }},
      {"a proxy the transfer library refuses",
       [&] {
         return failure_of([&] {
           fetch({.url = "http://127.0.0.1:1/",
                  .timeout_ms = 2000,
                  .proxy = "bogus://u:" + secret + "@127.0.0.1:1"});
         });
       }},
      {"a Redis socket that is not there",
       [&] {
         return failure_of([&] {
           infrastructure::redis::Client client("unix://:" + secret +
                                                "@/tmp/korvel-no-such/redis.sock");
           async::run(client.command({"PING"}));
         });
       }},
      {"a Redis socket with a wrong password",
       [&] {
         return failure_of([&] {
           infrastructure::redis::Client client("unix://:" + secret + "-wrong@" +
                                                redis.socket_path());
           async::run(client.command({"PING"}));
         });
       }},
      {"an OpenAI-compatible reply echoing the key",
       [&] {
         ChatCompletionsPeer peer(key);
         peer.push({.status = 401, .body = echoing(key)});
         OpenAICompatibleProvider model({.api_key = key, .base_url = peer.base_url()});
         return failure_of([&] { async::run(model.complete("hi")); });
       }},
      {"an Anthropic reply echoing the key",
       [&] {
         MessagesPeer peer(key);
         peer.push({.status = 401, .body = echoing(key)});
         AnthropicProvider model({.api_key = key, .base_url = peer.base_url()});
         return failure_of([&] { async::run(model.complete("hi")); });
       }},
      {"a Gemini reply echoing the key",
       [&] {
         GenerateContentPeer peer(key);
         peer.push({.status = 400, .body = echoing(key)});
         GeminiProvider model({.api_key = key, .base_url = peer.base_url()});
         return failure_of([&] { async::run(model.complete("hi")); });
       }},
      {"the text form of ProviderConfig",
       [&] { return host::record_repr(config::ProviderConfig{.api_key = key}); }},
      {"the text form of OpenAICompatibleOptions",
       [&] { return host::record_repr(OpenAICompatibleOptions{.api_key = key}); }},
      {"the text form of AnthropicOptions",
       [&] { return host::record_repr(AnthropicOptions{.api_key = key}); }},
      {"the text form of GeminiOptions",
       [&] { return host::record_repr(GeminiOptions{.api_key = key}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = c.text();
    EXPECT_FALSE(text.empty()) << "the path gave no text to check";
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
}

// The socket form's password is the server's: the client logs in with it.
TEST(SecretsInErrors, TheRedisSocketPasswordIsSentAndNotKeptInThePath) {
  test_support::RedisServer redis(kSecret);
  const std::string url = std::string("unix://:") + kSecret + "@" + redis.socket_path();
  const auto endpoint = infrastructure::redis::parse_redis_url(url);
  EXPECT_EQ(endpoint.socket_path, redis.socket_path());
  EXPECT_EQ(endpoint.password, kSecret);
  infrastructure::redis::Client client(url);
  EXPECT_EQ(async::run(client.command({"PING"})).as_text(), "PONG");
}

}  // namespace
}  // namespace korvel::providers
