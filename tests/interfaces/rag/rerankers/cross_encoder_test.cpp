#include "korvel/interfaces/rag/rerankers/cross_encoder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "interfaces/rag/candidates.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/logging/capture.hpp"
#include "support/log_records.hpp"
#include "support/pair_scorers.hpp"
#if KORVEL_WITH_TORCH
#include "infrastructure/fixtures/tiny_torch_models.hpp"
#endif

namespace korvel::interfaces::rag {
namespace {

using namespace test;
namespace local_models = infrastructure::local_models;

using test_support::FixedPairScorer;
using test_support::Pairs;
using test_support::RuntimeProbe;

TEST(RagCrossEncoderReranker, KeywordScoreIsTheShareOfDistinctWhitespaceWords) {
  struct Case {
    const char* query;
    const char* content;
    double score;
  };
  const Case cases[] = {
      {"Paris France", "paris is in france.", 0.5},  // the word is 'france.', point included
      {"Paris France", "Paris, France", 0.5},
      {"Paris France", "the capital of france is paris", 1.0},
      {"paris paris", "Paris", 1.0},  // a repeated word counts once
      {"Über ÉTÉ", "über alles", 0.5},
      {" \t ", "anything", 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " | " + c.content);
    EXPECT_EQ(CrossEncoderReranker::keyword_score(c.query, c.content), c.score);
  }
}

TEST(RagCrossEncoderReranker, WithoutAModelWordOverlapRanksCopies) {
  const logging::LogCapture capture;
  const RuntimeProbe probe(false);
  CrossEncoderReranker reranker;
  EXPECT_EQ(reranker.name(), "cross_encoder");
  EXPECT_EQ(reranker.model_name(), DEFAULT_CROSS_ENCODER_MODEL);
  const List input = {candidate("paris is in france.", 0.9), candidate("tides", 0.8),
                      candidate("the capital of france is paris", 0.7),
                      candidate("Paris, France", 0.6)};
  const List ranked = rerank(reranker, "Paris France", input, 4);
  EXPECT_EQ(contents_of(ranked), (Texts{"the capital of france is paris", "paris is in france.",
                                        "Paris, France", "tides"}));  // ties in input order
  EXPECT_NE(ranked[1], input[0]);                                     // a new record...
  RetrievalCandidate expected = *input[0];
  expected.score = 0.5;
  EXPECT_EQ(*ranked[1], expected);  // ...differing only in its score
  EXPECT_EQ(input[0]->score, 0.9);
  EXPECT_TRUE(reranker.uses_fallback());
  EXPECT_EQ(contents_of(rerank(reranker, "   ", input, 4)), contents_of(input));
  EXPECT_EQ(probe.asked, 1);  // settled at the first rerank, for the instance's life
  EXPECT_TRUE(capture.records().empty());
}

TEST(RagCrossEncoderReranker, AGivenModelScoresEveryPairOnceAndACountMismatchFails) {
  const RuntimeProbe probe(true);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto model = std::make_shared<FixedPairScorer>(std::vector<double>{2.0, nan, -3.0, 7.0});
  CrossEncoderReranker reranker("mine", {.model = model});
  EXPECT_FALSE(reranker.uses_fallback());
  const List input = candidates({"alpha", "beta", "gamma", "delta"});
  const List ranked = rerank(reranker, "q", input, 4);
  EXPECT_EQ(contents_of(ranked), (Texts{"delta", "alpha", "gamma", "beta"}));  // NaN last
  EXPECT_EQ(ranked[2]->score, -3.0);  // the model's raw numbers
  EXPECT_EQ(input[2]->score, 0.25);
  ASSERT_EQ(model->calls().size(), 1u);
  EXPECT_EQ(model->calls()[0],
            (Pairs{{"q", "alpha"}, {"q", "beta"}, {"q", "gamma"}, {"q", "delta"}}));

  EXPECT_TRUE(rerank(reranker, "q", {}, 5).empty());
  EXPECT_EQ(model->calls().size(), 1u);  // no call for no candidates
  // Three candidates, four scores: pairing by position would misplace them.
  EXPECT_THROW(rerank(reranker, "q", {input[0], input[1], input[2]}, 5), RuntimeError);
  EXPECT_EQ(probe.asked, 0);  // a given model never asks for the runtime
}

#if KORVEL_WITH_TORCH
TEST(RagCrossEncoderReranker, ANamedModelLoadsAtTheFirstRerankOrLeavesWordOverlap) {
  const logging::LogCapture capture;
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("korvel-rag-cross-" + uuid4());
  const local_models::LocalModelSettings settings{.models_dir = root.string()};
  CrossEncoderReranker reranker("cross", {.settings = settings});
  korvel::test_support::tiny_models::write_pair_scorer((root / "cross").string());
  const auto model = local_models::load_pair_scorer("cross", settings);
  const auto expected = model->score({{"tea", "hot tea"}, {"tea", "cold coffee"}});
  const List ranked = rerank(reranker, "tea", candidates({"hot tea", "cold coffee"}), 2);
  ASSERT_EQ(ranked.size(), 2u);
  EXPECT_FALSE(reranker.uses_fallback());
  for (const CandidatePtr& c : ranked) {
    EXPECT_NEAR(c->score, c->content == "hot tea" ? expected[0] : expected[1], 1e-6);
  }

  CrossEncoderReranker missing("absent", {.settings = settings});
  EXPECT_EQ(rerank(missing, "hot tea", candidates({"cold coffee", "hot tea"}), 1)[0]->score, 1.0);
  EXPECT_TRUE(missing.uses_fallback());
  const auto warnings = test_support::messages_from(capture, "korvel.foundation.model_loading");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("RAG cross-encoder 'absent'"), std::string::npos);
  std::filesystem::remove_all(root);
}
#endif

}  // namespace
}  // namespace korvel::interfaces::rag
