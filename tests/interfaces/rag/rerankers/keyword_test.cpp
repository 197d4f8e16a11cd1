#include "korvel/interfaces/rag/rerankers/keyword.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "interfaces/rag/candidates.hpp"
#include "korvel/memory/text.hpp"

namespace korvel::interfaces::rag {
namespace {

using namespace test;
using Scores = std::vector<double>;

TEST(RagKeywordReranker, ScoresTheCoveredShareOfTheQueryWeight) {
  struct Case {
    const char* name;
    std::string query;
    Texts contents;
    Scores scores;
  };
  const double half = 0.5;
  const Case cases[] = {
      {"rare words weigh more",
       "Alpha beta",
       {"alpha beta", "Alpha.", "gamma"},
       {1.0, std::log(1.6) / (std::log(1.6) + std::log(8.0 / 3.0)), 0.0}},
      {"case and punctuation do not matter",
       "alpha",
       {"ALPHA,", "alpha-beta", "beta"},
       {1.0, 1.0, 0.0}},
      {"repeats count once", "alpha alpha", {"alpha alpha alpha", "beta"}, {1.0, 0.0}},
      {"a word no candidate holds weighs the largest idf",
       "alpha zeta",
       {"alpha", "beta"},
       {half, 0.0}},
      {"no query tokens", "?! ...", {"alpha", "beta"}, {0.0, 0.0}},
      {"no candidate tokens", "alpha", {"!!", "..."}, {0.0, 0.0}},
      {"a single candidate", "alpha beta", {"beta"}, {half}},
      {"non-ASCII tokens",
       "Über café",
       {"über alles", "CAFÉ über"},
       {std::log(1.2) / (std::log(1.2) + std::log(2.0)), 1.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Scores scores = KeywordReranker::keyword_scores(c.query, candidates(c.contents));
    ASSERT_EQ(scores.size(), c.scores.size());
    for (std::size_t i = 0; i < scores.size(); ++i) EXPECT_DOUBLE_EQ(scores[i], c.scores[i]);
  }
  // The example's figure, as a reader checks it by hand.
  EXPECT_NEAR(KeywordReranker::keyword_scores("Alpha beta",
                                              candidates({"alpha beta", "Alpha.", "gamma"}))[1],
              0.3240, 5e-5);
}

// The weights are the memory helpers' idf over the same tokens, not a formula of their own.
TEST(RagKeywordReranker, WeighsAsTheMemoryIdfTable) {
  const Texts contents = {"the tea is hot", "the coffee", "tea and the cake", "hot hot hot"};
  std::vector<std::vector<std::string>> docs;
  for (const std::string& content : contents) docs.push_back(memory::tokenize(content));
  const memory::IdfMap idf = memory::idf_weights(docs);
  const double total = idf.at("tea") + idf.at("hot") + idf.at("the");
  const Scores scores = KeywordReranker::keyword_scores("Tea, hot the", candidates(contents));
  EXPECT_DOUBLE_EQ(scores[0], 1.0);
  EXPECT_DOUBLE_EQ(scores[1], idf.at("the") / total);
  EXPECT_DOUBLE_EQ(scores[2], (idf.at("tea") + idf.at("the")) / total);
  EXPECT_DOUBLE_EQ(scores[3], idf.at("hot") / total);
}

TEST(RagKeywordReranker, OrdersByKeywordThenOwnScoreAndReturnsTheGivenRecords) {
  KeywordReranker reranker;
  const List example = candidates({"gamma", "Alpha.", "alpha beta"});
  const List ranked = rerank(reranker, "Alpha beta", example, 3);
  EXPECT_EQ(contents_of(ranked), (Texts{"alpha beta", "Alpha.", "gamma"}));
  EXPECT_EQ(ranked[0], example[2]);  // the very records, scores untouched
  EXPECT_EQ(ranked[0]->score, 0.25);

  // Both cover half the query weight: the higher own score first, NaN after every number,
  // equal own scores in input order.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const List ties = {candidate("alpha gamma", 0.3), candidate("beta delta", nan),
                     candidate("beta x", 0.9), candidate("alpha y", 0.3)};
  EXPECT_EQ(contents_of(rerank(reranker, "alpha beta", ties, 4)),
            (Texts{"beta x", "alpha gamma", "alpha y", "beta delta"}));
  // No query tokens: the own scores alone decide.
  EXPECT_EQ(contents_of(rerank(reranker, " ... ", ties, 4)),
            (Texts{"beta x", "alpha gamma", "alpha y", "beta delta"}));
}

}  // namespace
}  // namespace korvel::interfaces::rag
