#include "korvel/embedding/openai.hpp"

#include <gtest/gtest.h>

#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/host/errors.hpp"
#include "peers/chat_completions_peer.hpp"
#include "providers/fake_provider.hpp"

namespace korvel::embedding {
namespace {

using Vector = std::vector<double>;

// What the injected functions saw, in order; "<" and ">" mark where a call started and ended.
struct Journal {
  std::vector<std::string> events;
};

async::Task<Vector> length_vector(Journal* journal, std::string text) {
  journal->events.push_back("<" + text);
  co_await async::sleep(1.0);  // a real suspension: the next text must still wait for this one
  journal->events.push_back(">" + text);
  if (text == "boom") throw RuntimeError("endpoint down");
  co_return Vector{static_cast<double>(text.size())};
}

TEST(OpenAIEmbedding, EmbedsTextByTextInOrderThroughTheInjectedFunction) {
  Journal journal;
  OpenAIEmbedding embedder({.embed_fn = [&journal](std::string text) {
    return length_vector(&journal, std::move(text));
  }});
  EXPECT_EQ(embedder.dimensions(), 1536);
  EXPECT_FALSE(embedder.needs_corpus_fit());
  EXPECT_EQ(async::run(embedder.batch({})), std::vector<Vector>{});
  EXPECT_TRUE(journal.events.empty());
  EXPECT_EQ(async::run(embedder.embed("")), Vector{0.0});
  journal.events.clear();

  EXPECT_EQ(async::run(embedder.batch({"a", "bbb", "cc"})),
            (std::vector<Vector>{{1.0}, {3.0}, {2.0}}));
  EXPECT_EQ(journal.events, (std::vector<std::string>{"<a", ">a", "<bbb", ">bbb", "<cc", ">cc"}));
  journal.events.clear();
  EXPECT_THROW(async::run(embedder.batch({"x", "boom", "never"})), RuntimeError);
  EXPECT_EQ(journal.events, (std::vector<std::string>{"<x", ">x", "<boom", ">boom"}));
}

TEST(OpenAIEmbedding, TheInjectedFunctionWinsOverAGivenProvider) {
  Journal journal;
  auto provider = std::make_shared<providers::test::FakeProvider>();
  OpenAIEmbedding embedder({.provider = provider, .embed_fn = [&journal](std::string text) {
                              return length_vector(&journal, std::move(text));
                            }});
  EXPECT_EQ(async::run(embedder.batch({"ab", "c"})), (std::vector<Vector>{{2.0}, {1.0}}));
  EXPECT_TRUE(provider->calls.empty());

  // A provider without a batch operation embeds text by text, in order.
  OpenAIEmbedding through_provider({.dimensions = 3, .provider = provider});
  EXPECT_EQ(through_provider.dimensions(), 3);
  EXPECT_EQ(async::run(through_provider.batch({"a", "bbb", "cc"})),
            (std::vector<Vector>{{1.0}, {3.0}, {2.0}}));
  EXPECT_EQ(provider->calls, (std::vector<std::string>{"embed:a", "embed:bbb", "embed:cc"}));
}

TEST(OpenAIEmbedding, CreatesAChatCompletionsProviderForTheEndpoint) {
  test_support::peers::ChatCompletionsPeer peer("");  // an empty key sends no Authorization at all
  peer.push({.body = R"({"data": [{"index": 0, "embedding": [0.5, 1]}]})"});
  peer.push(
      {.body = R"({"data": [{"index": 1, "embedding": [2]}, {"index": 0, "embedding": [1]}]})"});
  peer.push({.body = R"({"data": [{"index": 0, "embedding": [1]}]})"});
  OpenAIEmbedding embedder({.base_url = peer.base_url() + "//"});
  EXPECT_EQ(embedder.dimensions(), 1536);
  EXPECT_EQ(async::run(embedder.embed("tea")), (Vector{0.5, 1.0}));
  EXPECT_EQ(async::run(embedder.batch({"a", "b"})), (std::vector<Vector>{{1.0}, {2.0}}));
  try {
    async::run(embedder.batch({"a", "b", "c"}));
    ADD_FAILURE() << "a short reply was accepted";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "embedding response length mismatch: expected 3 vectors, got 1");
  }
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/v1/embeddings");  // trailing slashes of the base dropped
  EXPECT_EQ(requests[0].header("Authorization"), "");
  EXPECT_EQ(requests[0].json(), (Value{{"model", "text-embedding-3-small"}, {"input", "tea"}}));
  EXPECT_EQ(requests[1].json()["input"], (Value{"a", "b"}));

  OpenAIEmbedding no_model({.model = "", .base_url = peer.base_url()});
  EXPECT_THROW(async::run(no_model.embed("x")), NotImplementedError);
  EXPECT_EQ(peer.requests().size(), 3u);
}

}  // namespace
}  // namespace korvel::embedding
