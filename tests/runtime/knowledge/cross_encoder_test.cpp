#include <gtest/gtest.h>

#include <filesystem>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/runtime/knowledge/cross_encoder.hpp"
#include "support/log_records.hpp"
#include "support/pair_scorers.hpp"
#if KORVEL_WITH_TORCH
#include "infrastructure/fixtures/tiny_torch_models.hpp"
#endif

namespace korvel::runtime::knowledge {
namespace {

namespace local_models = infrastructure::local_models;
using contracts::RetrievalCandidate;
using korvel::test_support::messages_from;
using List = std::vector<RetrievalCandidate>;
using Ids = std::vector<std::string>;

RetrievalCandidate make(const std::string& id, const std::string& content, double score = 0.25) {
  RetrievalCandidate candidate{
      .chunk = contracts::share_chunk(
          {.id = id,
           .content = content,
           .source_id = "src",
           .source_title = "Guide",
           .chunk_index = 3,
           .score = score,
           .citation = contracts::Citation{.source_id = "src", .source_title = "Guide"},
           .metadata = Value{{"lang", "en"}}}),
      .score = score,
      .strategy = "hybrid"};
  candidate.source.id = "src";
  candidate.breakdown.insert_or_assign("embedding", 0.5);
  return candidate;
}

Ids ids_of(const List& list) {
  Ids ids;
  for (const auto& candidate : list) ids.push_back(candidate.chunk->id);
  return ids;
}

List rerank(CrossEncoderReranker& reranker, const std::string& query, const List& candidates,
            std::int64_t top_k) {
  return async::run(reranker.rerank(query, candidates, top_k));
}

using test_support::FixedPairScorer;
using test_support::Pairs;
using test_support::RuntimeProbe;

TEST(CrossEncoderTest, KeywordScoreIsTheShareOfDistinctQueryWords) {
  struct Case {
    const char* query;
    const char* content;
    double score;
  };
  const Case cases[] = {
      {"Solar Power", "solar panels convert power to current", 1.0},
      {"Solar Power", "wind power", 0.5},
      {"power power solar", "power", 0.5},      // a repeated word counts once
      {"paris?", "Paris is the capital", 0.0},  // punctuation stays part of the word
      {"Über ÉTÉ", "über alles", 0.5},          // lower-cased beyond ASCII
      {"a\u00a0b", "b", 0.5},                   // any Unicode whitespace splits
      {"", "anything", 0.0},
      {" \t\n", "anything", 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " | " + c.content);
    EXPECT_EQ(CrossEncoderReranker::keyword_score(c.query, c.content), c.score);
  }
}

TEST(CrossEncoderTest, WithoutTheRuntimeKeywordScoresRankCopies) {
  const logging::LogCapture capture;
  const RuntimeProbe probe(false);
  CrossEncoderReranker reranker;
  EXPECT_EQ(reranker.name(), "cross_encoder");
  EXPECT_EQ(reranker.model_name(), DEFAULT_CROSS_ENCODER_MODEL);
  EXPECT_EQ(probe.asked, 0);  // nothing is asked before the first rerank

  const List input = {make("wind", "wind power"), make("none", "tides"),
                      make("solar", "solar panels convert power to current"),
                      make("power", "Power plants")};
  const List ranked = rerank(reranker, "Solar Power", input, 10);
  EXPECT_EQ(ids_of(ranked), (Ids{"solar", "wind", "power", "none"}));  // equal scores keep order
  RetrievalCandidate expected = input[0];
  expected.score = 0.5;
  contracts::edit_chunk(expected, [](contracts::KnowledgeChunk& chunk) { chunk.score = 0.5; });
  EXPECT_EQ(ranked[1], expected);  // only the two scores change
  EXPECT_EQ(input[0].score, 0.25);
  EXPECT_EQ(ranked[3].score, 0.0);

  EXPECT_EQ(ids_of(rerank(reranker, "Solar Power", input, 2)), (Ids{"solar", "wind"}));
  EXPECT_TRUE(rerank(reranker, "Solar Power", input, 0).empty());
  EXPECT_EQ(ids_of(rerank(reranker, "  ", input, 10)), ids_of(input));
  EXPECT_TRUE(rerank(reranker, "x", {}, 10).empty());
  EXPECT_THROW(rerank(reranker, "x", input, -1), ValueError);
  EXPECT_EQ(probe.asked, 1);  // settled at the first rerank, for the instance's life

  CrossEncoderReranker second("other");
  rerank(second, "wind", input, 1);
  EXPECT_EQ(probe.asked, 2);
  EXPECT_TRUE(capture.records().empty());
}

TEST(CrossEncoderTest, AGivenModelScoresOnceAndACountMismatchFails) {
  const RuntimeProbe probe(false);
  auto model = std::make_shared<FixedPairScorer>(std::vector<double>{2.0, -3.0, 7.0});
  CrossEncoderReranker reranker(model);
  const List input = {make("a", "alpha"), make("b", "beta"), make("c", "gamma")};
  const List ranked = rerank(reranker, "q", input, 5);
  EXPECT_EQ(ids_of(ranked), (Ids{"c", "a", "b"}));
  EXPECT_EQ(ranked[2].score, -3.0);  // the model's raw numbers, negative included
  EXPECT_EQ(ranked[2].chunk->score, -3.0);
  ASSERT_EQ(model->calls().size(), 1u);  // one call carrying every pair, in candidate order
  EXPECT_EQ(model->calls()[0], (Pairs{{"q", "alpha"}, {"q", "beta"}, {"q", "gamma"}}));

  EXPECT_TRUE(rerank(reranker, "q", {}, 5).empty());
  EXPECT_EQ(model->calls().size(), 1u);
  EXPECT_THROW(rerank(reranker, "q", {input[0], input[1]}, 5), RuntimeError);
  EXPECT_EQ(probe.asked, 0);  // a ready model never asks for the runtime
  EXPECT_THROW(CrossEncoderReranker(std::shared_ptr<local_models::PairScorer>{}), TypeError);
}

#if KORVEL_WITH_TORCH
TEST(CrossEncoderTest, TinyPairModelLoadsAtTheFirstRerank) {
  const logging::LogCapture capture;
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("korvel-knowledge-cross-" + uuid4());
  const local_models::LocalModelSettings settings{.models_dir = root.string()};
  CrossEncoderReranker reranker("cross", settings);
  // Written after construction: the constructor loaded nothing.
  korvel::test_support::tiny_models::write_pair_scorer((root / "cross").string());
  const auto model = local_models::load_pair_scorer("cross", settings);
  const auto expected = model->score({{"tea", "hot tea"}, {"tea", "cold coffee"}});
  const List ranked =
      rerank(reranker, "tea", {make("hot", "hot tea"), make("cold", "cold coffee")}, 2);
  ASSERT_EQ(ranked.size(), 2u);
  for (const auto& candidate : ranked) {
    EXPECT_NEAR(candidate.score, candidate.chunk->id == "hot" ? expected[0] : expected[1], 1e-6);
  }
  EXPECT_GE(ranked[0].score, ranked[1].score);

  // A model that cannot be loaded: the loader's two warnings once, then keyword scores.
  CrossEncoderReranker missing("absent", settings);
  const List input = {make("cold", "cold coffee"), make("hot", "hot tea")};
  EXPECT_EQ(rerank(missing, "hot tea", input, 2)[0].score, 1.0);
  EXPECT_EQ(rerank(missing, "hot tea", input, 2)[1].score, 0.0);
  EXPECT_EQ(messages_from(capture, "korvel.foundation.model_loading").size(), 2u);
  std::filesystem::remove_all(root);
}
#endif

}  // namespace
}  // namespace korvel::runtime::knowledge
