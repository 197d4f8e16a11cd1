#include "korvel/embedding/openai.hpp"

#include <gtest/gtest.h>

#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/host/errors.hpp"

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

async::Task<std::vector<Vector>> short_reply(Journal* journal, std::vector<std::string> texts) {
  journal->events.push_back("many:" + std::to_string(texts.size()));
  co_return std::vector<Vector>(texts.size() - 1, Vector{0.0});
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

TEST(OpenAIEmbedding, BatchFunctionRepliesMustMatchTheTexts) {
  Journal journal;
  OpenAIEmbedding embedder(
      {.dimensions = 3,
       .embed_fn =
           [&journal](std::string text) { return length_vector(&journal, std::move(text)); },
       .embed_many_fn =
           [&journal](std::vector<std::string> texts) {
             return short_reply(&journal, std::move(texts));
           }});
  EXPECT_EQ(embedder.dimensions(), 3);
  try {
    async::run(embedder.batch({"a", "b", "c"}));
    ADD_FAILURE() << "a short reply was accepted";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "embedding response length mismatch: expected 3 vectors, got 2");
  }
  EXPECT_EQ(journal.events, std::vector<std::string>{"many:3"});  // one call, no per-text path
  EXPECT_THROW(OpenAIEmbedding({}), ValueError);
}

}  // namespace
}  // namespace korvel::embedding
