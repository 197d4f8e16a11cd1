#include <gtest/gtest.h>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/lines.hpp"
#include "korvel/runtime/knowledge/multi_query.hpp"
#include "support/scripted_provider.hpp"

namespace korvel::runtime::knowledge {
namespace {

using contracts::RetrievalCandidate;
using Texts = std::vector<std::string>;

// Answers per query text a scripted list of (chunk id, score), recording each call.
class QueryLeg : public KnowledgeRetriever {
 public:
  std::string name() const override { return "hybrid"; }
  std::map<std::string, std::vector<std::pair<std::string, double>>> answers;
  std::vector<std::pair<std::string, std::optional<std::vector<double>>>> calls;
  std::vector<std::optional<std::string>> tenants;

 protected:
  async::Task<std::vector<RetrievalCandidate>> do_retrieve(
      std::string query, std::optional<std::vector<double>> embedding,
      std::vector<contracts::KnowledgeSource>, std::int64_t, double, std::optional<Value>,
      std::optional<std::string> tenant) override {
    calls.emplace_back(query, embedding);
    tenants.push_back(tenant);
    std::vector<RetrievalCandidate> out;
    for (const auto& [id, score] : answers[query]) {
      out.push_back({.chunk = contracts::share_chunk({.id = id}),
                     .score = score,
                     .strategy = "from " + query});
    }
    co_return out;
  }
};

class ScriptedEmbedder : public QueryEmbedder {
 public:
  async::Task<std::vector<double>> embed(std::string text) override {
    if (text == "broken") throw RuntimeError("embedder down");
    co_return std::vector<double>{static_cast<double>(text.size())};
  }
};

TEST(SplitlinesTest, EveryLineBoundary) {
  EXPECT_EQ(host::unicode::splitlines("a\nb\r\nc\rd\u2028e\u0085f\x0bg\n"),
            (Texts{"a", "b", "c", "d", "e", "f", "g"}));
  EXPECT_EQ(host::unicode::splitlines("\n\nx"), (Texts{"", "", "x"}));
  EXPECT_TRUE(host::unicode::splitlines("").empty());
}

TEST(MultiQueryTest, ReadsOneRephrasingPerLine) {
  struct Case {
    const char* reply;
    std::int64_t num_queries;
    Texts expected;
  };
  const std::vector<Case> cases = {
      {"1. alpha\n2) beta\n- gamma\n* delta", 10, {"alpha", "beta", "gamma", "delta"}},
      {"• alpha\r\n  3.  beta  \u2028tea\nalpha\nAlpha", 10, {"alpha", "beta", "Alpha"}},
      {"-\n3.\n\n•\n1. - alpha\n2 apples\n3.5 percent\n-5 degrees",
       10,
       {"- alpha", "2 apples", "5 percent", "5 degrees"}},
      {"one\ntwo\nthree\nfour", 2, {"one", "two"}},
      {"one\ntwo", 0, {"one"}},
      {"tea\n\ntea", 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    auto provider = std::make_shared<test_support::ScriptedProvider>();
    provider->replies = {std::string(c.reply)};
    MultiQueryRetriever wide(std::make_shared<QueryLeg>(), provider,
                             {.num_queries = c.num_queries});
    EXPECT_EQ(async::run(wide.generate_queries("tea")), c.expected);
    ASSERT_EQ(provider->prompts.size(), 1u);
    EXPECT_EQ(provider->prompts[0],
              "Generate " + std::to_string(c.num_queries) +
                  " alternative search queries that rephrase the question below to improve "
                  "retrieval recall. Output ONE query per line, with no numbering, bullets, or "
                  "extra commentary.\n\nQuestion: tea");
  }
}

TEST(MultiQueryTest, KeepsTheBestCandidatePerChunk) {
  auto leg = std::make_shared<QueryLeg>();
  leg->answers["tea"] = {{"a", 0.8}, {"b", 0.5}, {"b", 0.6}};
  leg->answers["green tea"] = {{"a", 0.9}, {"c", 0.5}};
  leg->answers["broken"] = {{"b", 0.6}, {"d", 0.95}};
  auto provider = std::make_shared<test_support::ScriptedProvider>();
  provider->replies = {std::string("green tea\nbroken")};
  MultiQueryRetriever wide(leg, provider,
                           {.embedder = std::make_shared<ScriptedEmbedder>(), .name = "wide"});
  EXPECT_EQ(wide.name(), "wide");
  const auto found =
      async::run(wide.retrieve("tea", std::vector<double>{7}, {}, 3, 0.1, std::nullopt, "acme"));
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].chunk->id, "d");
  EXPECT_EQ(found[1].chunk->id, "a");
  EXPECT_EQ(found[1].strategy, "from green tea");  // the winning retrieval's candidate
  EXPECT_EQ(found[2].chunk->id, "b");
  EXPECT_EQ(found[2].strategy, "from tea");  // equal 0.6: the earlier query's stays
  ASSERT_EQ(leg->calls.size(), 3u);
  EXPECT_EQ(leg->calls[1].second, std::vector<double>{9});  // the rephrasing's own vector
  EXPECT_EQ(leg->calls[2].second, std::vector<double>{7});  // embedding failed: the caller's
  EXPECT_EQ(leg->tenants, (std::vector<std::optional<std::string>>(3, "acme")));

  auto offline = std::make_shared<test_support::ScriptedProvider>();
  offline->replies = {std::nullopt};
  MultiQueryRetriever alone(leg, offline);
  const auto only = async::run(alone.retrieve("tea", std::nullopt, {}, 10, 0, std::nullopt, {}));
  ASSERT_EQ(only.size(), 2u);  // the query alone, its repeated chunk merged
  EXPECT_EQ(only[1].score, 0.6);
  EXPECT_TRUE(async::run(alone.retrieve("tea", std::nullopt, {}, 0, 0, std::nullopt, {})).empty());
}

TEST(MultiQueryTest, RefusesBadTemplatesAndCounts) {
  auto leg = std::make_shared<QueryLeg>();
  auto provider = std::make_shared<test_support::ScriptedProvider>();
  EXPECT_THROW(MultiQueryRetriever(leg, provider, {.prompt_template = "{topic}"}), ValueError);
  EXPECT_THROW(MultiQueryRetriever(leg, provider, {.prompt_template = "{query"}), ValueError);
  EXPECT_THROW(MultiQueryRetriever(leg, provider, {.num_queries = -1}), ValueError);
  provider->replies = {std::string("x")};
  MultiQueryRetriever literal(leg, provider, {.prompt_template = "{{n}} {n}: {query}"});
  async::run(literal.generate_queries("q"));
  EXPECT_EQ(provider->prompts[0], "{n} 3: q");
  MultiQueryRetriever empty(leg, provider, {.prompt_template = ""});
  provider->replies.push_back(std::string("x"));
  async::run(empty.generate_queries("q"));
  EXPECT_EQ(provider->prompts[1].rfind("Generate 3", 0), 0u);
}

}  // namespace
}  // namespace korvel::runtime::knowledge
