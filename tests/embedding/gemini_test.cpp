#include "korvel/embedding/gemini.hpp"

#include <gtest/gtest.h>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/infrastructure/http/errors.hpp"
#include "peers/generate_content_peer.hpp"
#include "peers/raw_http_peer.hpp"

namespace korvel::embedding {
namespace {

namespace http = infrastructure::http;
using test_support::peers::GenerateContentPeer;
using Vector = std::vector<double>;

GeminiEmbedding embedder_for(const GenerateContentPeer& peer, GeminiEmbeddingOptions options = {}) {
  options.api_key = "g-key";
  options.base_url = peer.base_url();
  return GeminiEmbedding(std::move(options));
}

TEST(GeminiEmbedding, SendsTheKeyInAHeaderAndReadsTheVectors) {
  GenerateContentPeer peer("g-key");
  peer.push({.body = R"({"embedding": {"values": [0.5, -1, 2e-3]}})"});
  peer.push({.body = R"({"embeddings": [{"values": [1]}, {"values": [2]}, {"values": [3]}]})"});
  GeminiEmbedding embedder = embedder_for(peer);
  EXPECT_EQ(embedder.dimensions(), 768);
  EXPECT_FALSE(embedder.needs_corpus_fit());
  EXPECT_EQ(async::run(embedder.embed("tea")), (Vector{0.5, -1.0, 0.002}));
  EXPECT_EQ(async::run(embedder.batch({"a", "b", "c"})), (std::vector<Vector>{{1}, {2}, {3}}));
  EXPECT_EQ(async::run(embedder.batch({})), std::vector<Vector>{});  // no request

  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/v1beta/models/text-embedding-004:embedContent");
  EXPECT_EQ(requests[0].header("x-goog-api-key"), "g-key");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].body,
            R"({"model": "models/text-embedding-004", "content": {"parts": [{"text": "tea"}]}})");
  EXPECT_EQ(requests[1].target, "/v1beta/models/text-embedding-004:batchEmbedContents");
  const Value batch = requests[1].json();
  ASSERT_EQ(batch["requests"].size(), 3u);
  EXPECT_EQ(batch["requests"][2],
            (Value{{"model", "models/text-embedding-004"},
                   {"content", {{"parts", Value::array({Value{{"text", "c"}}})}}}}));
}

// What one call ended with, and the loop time its waits took.
struct Outcome {
  std::optional<Vector> vector;
  std::optional<int> status;
  double waited_ms = 0;
};

async::Task<Outcome> embed_task(GeminiEmbedding& embedder) {
  Outcome out;
  try {
    out.vector = co_await embedder.embed("x");
  } catch (const http::HttpStatusError& e) {
    out.status = e.status();
  }
  out.waited_ms = async::current_loop().time();
  co_return out;
}

TEST(GeminiEmbedding, RetriesOverloadWithDoublingWaits) {
  struct Case {
    const char* name;
    std::vector<int> statuses;  // 200 answers with a vector
    std::int64_t max_retries;
    std::optional<int> failure;
    std::size_t requests;
    double waited_ms;
  };
  for (const Case& c : {
           Case{"503 three times", {503, 503, 503}, 2, 503, 3, 1500},
           Case{"429, 429, then a vector", {429, 429, 200}, 2, std::nullopt, 3, 1500},
           Case{"529 once", {529, 200}, 2, std::nullopt, 2, 500},
           Case{"400 is not retried", {400}, 2, 400, 1, 0},
           Case{"no retries", {503}, 0, 503, 1, 0},
       }) {
    SCOPED_TRACE(c.name);
    GenerateContentPeer peer("g-key");
    for (int status : c.statuses) {
      peer.push(
          status == 200
              ? test_support::peers::ScriptedReply{.body = R"({"embedding": {"values": [1]}})"}
              : test_support::peers::ScriptedReply{.status = status, .body = "{}"});
    }
    GeminiEmbedding embedder = embedder_for(peer, {.max_retries = c.max_retries});
    const Outcome out = async::run(embed_task(embedder), {.virtual_time = true});
    EXPECT_EQ(out.status, c.failure);
    EXPECT_EQ(out.vector.has_value(), !c.failure.has_value());
    EXPECT_EQ(peer.requests().size(), c.requests);
    EXPECT_EQ(out.waited_ms, c.waited_ms);
  }

  GenerateContentPeer peer("g-key");
  GeminiEmbedding never = embedder_for(peer, {.max_retries = -1});
  EXPECT_THROW(async::run(never.embed("x")), RuntimeError);
  EXPECT_TRUE(peer.requests().empty());
}

async::Task<double> refused_task(GeminiEmbedding& embedder) {
  try {
    co_await embedder.embed("x");
  } catch (const http::HttpConnectionError&) {
    co_return async::current_loop().time();
  }
  co_return -1.0;
}

TEST(GeminiEmbedding, RetriesAnUnreachableServerButNotAStalledReply) {
  std::string closed;
  {
    GenerateContentPeer gone("g-key");
    closed = gone.base_url();
  }
  GeminiEmbedding unreachable({.api_key = "g-key", .base_url = closed});
  EXPECT_EQ(async::run(refused_task(unreachable), {.virtual_time = true}), 1500.0);

  GenerateContentPeer peer("g-key");
  peer.push({.chunks = {R"({"embedding": )"}, .stall_after = 1});
  GeminiEmbedding embedder = embedder_for(peer, {.timeout_ms = 300});
  EXPECT_THROW(async::run(embedder.embed("x")), http::HttpTimeoutError);
  EXPECT_EQ(peer.requests().size(), 1u);
}

// The vendor had the request once a reply began: one that breaks off is not asked again.
TEST(GeminiEmbedding, DoesNotRetryAReplyThatBrokeOff) {
  using Peer = ::korvel::test::RawHttpPeer;
  Peer peer([](const Peer::Request&) {
    return Peer::Reply{"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n", Peer::End::reset};
  });
  GeminiEmbedding embedder({.api_key = "g-key", .base_url = peer.url("")});
  EXPECT_THROW(async::run(embedder.embed("x"), {.virtual_time = true}), http::HttpConnectionError);
  EXPECT_EQ(peer.requests().size(), 1u);
}

TEST(GeminiEmbedding, RefusesRepliesItCannotTrust) {
  GenerateContentPeer peer("g-key");
  GeminiEmbedding embedder = embedder_for(peer, {.max_response_bytes = 4096});
  peer.push({.body = R"({"embeddings": [{"values": [1]}, {"values": [2]}]})"});
  try {
    async::run(embedder.batch({"a", "b", "c"}));
    ADD_FAILURE() << "a short reply was accepted";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "embedding response length mismatch: expected 3 vectors, got 2");
  }
  peer.push({.body = R"({"embedding": {"values": [)" + std::string(8000, '1') + "]}}"});
  EXPECT_THROW(async::run(embedder.embed("x")), http::HttpProtocolError);
  peer.push({.body = "not json"});
  EXPECT_THROW(async::run(embedder.embed("x")), ValueError);
  peer.push({.body = R"({"embedding": {}})"});
  EXPECT_THROW(async::run(embedder.embed("x")), KeyError);
  EXPECT_EQ(peer.requests().size(), 4u);  // none of these is retried
}

}  // namespace
}  // namespace korvel::embedding
