#include "korvel/runtime/evaluation/scoring/scoring.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/runtime/evaluation/evaluation.hpp"

namespace korvel::runtime::evaluation::scoring {
namespace {

using types::EvaluationScore;
using types::ScoreMap;

EvaluationScore scored(std::string metric, double value, double weight = 1.0) {
  return {.metric_name = std::move(metric),
          .score = value,
          .weight = weight,
          .normalized_score = value};
}

using Entries = std::vector<std::pair<std::string, double>>;

Entries entries(const ScoreMap& map) { return {map.begin(), map.end()}; }

void expect_entries(const ScoreMap& actual, const Entries& expected) {
  const Entries got = entries(actual);
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].first, expected[i].first);
    EXPECT_DOUBLE_EQ(got[i].second, expected[i].second) << got[i].first;
  }
}

TEST(ScoreAggregators, FoldScoresUnderWeights) {
  WeightedScorer weighted;
  MultiCriteriaScorer multi;
  CompositeScorer composite;
  EXPECT_EQ(weighted.name(), "weighted");
  EXPECT_EQ(multi.name(), "multi_criteria");
  EXPECT_EQ(composite.name(), "composite");
  struct Case {
    std::string name;
    std::vector<EvaluationScore> scores;
    ScoreMap weights;
    Entries weighted, multi, composite;
  };
  const std::vector<Case> cases = {
      {"no scores", {}, {{"a", 2.0}}, {}, {}, {}},
      {"one score",
       {scored("a", 0.8)},
       {},
       {{"a", 0.8}, {"average", 0.8}},
       {{"a", 0.8}, {"overall", 0.8}},
       {{"a", 0.8}, {"weighted_overall", 0.8}, {"simple_average", 0.8}, {"overall", 0.8}}},
      {"own weights, values above 1 pass",
       {scored("a", 0.5, 2.0), scored("b", 0.9)},
       {},
       {{"a", 1.0}, {"b", 0.9}, {"average", 0.95}},
       {{"a", 0.5}, {"b", 0.9}, {"overall", (0.5 * 2.0 + 0.9) / 3.0}},
       {{"a", 0.5},
        {"b", 0.9},
        {"weighted_overall", (0.5 * 2.0 + 0.9) / 3.0},
        {"simple_average", 0.7},
        {"overall", ((0.5 * 2.0 + 0.9) / 3.0 + 0.7) / 2.0}}},
      {"a heavy zero",
       {scored("a", 1.0), scored("b", 0.0, 3.0)},
       {},
       {{"a", 1.0}, {"b", 0.0}, {"average", 0.5}},
       {{"a", 1.0}, {"b", 0.0}, {"overall", 0.25}},
       {{"a", 1.0},
        {"b", 0.0},
        {"weighted_overall", 0.25},
        {"simple_average", 0.5},
        {"overall", 0.375}}},
      {"the map's weight wins, 0.0 included",
       {scored("a", 1.0, 5.0), scored("b", 0.0)},
       {{"a", 0.0}, {"unused", 9.0}},
       {{"a", 0.0}, {"b", 0.0}, {"average", 0.0}},
       {{"a", 1.0}, {"b", 0.0}, {"overall", 0.0}},
       {{"a", 1.0},
        {"b", 0.0},
        {"weighted_overall", 0.0},
        {"simple_average", 0.5},
        {"overall", 0.25}}},
      {"every weight zero",
       {scored("a", 0.4, 0.0), scored("b", 0.8, 0.0)},
       {},
       {{"a", 0.0}, {"b", 0.0}, {"average", 0.0}},
       {{"a", 0.4}, {"b", 0.8}},
       {{"a", 0.4},
        {"b", 0.8},
        {"simple_average", 0.6000000000000001},
        {"overall", 0.6000000000000001}}},
      {"a repeated name",
       {scored("a", 0.2), scored("a", 0.6)},
       {},
       {{"a", 0.6}, {"average", 0.6}},
       {{"a", 0.6}, {"overall", 0.4}},
       {{"a", 0.6}, {"weighted_overall", 0.4}, {"simple_average", 0.4}, {"overall", 0.4}}},
      {"a metric named like a summary keeps its place",
       {scored("average", 0.2), scored("b", 0.6)},
       {},
       {{"average", 0.4}, {"b", 0.6}},
       {{"average", 0.2}, {"b", 0.6}, {"overall", 0.4}},
       {{"average", 0.2},
        {"b", 0.6},
        {"weighted_overall", 0.4},
        {"simple_average", 0.4},
        {"overall", 0.4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_entries(async::run(weighted.score(c.scores, c.weights)), c.weighted);
    expect_entries(async::run(multi.score(c.scores, c.weights)), c.multi);
    expect_entries(async::run(composite.score(c.scores, c.weights)), c.composite);
  }
}

TEST(ScoreAggregators, AreOfferedByBothSurfaces) {
  EXPECT_EQ(
      std::vector<std::string_view>(public_names().begin(), public_names().end()),
      (std::vector<std::string_view>{"CompositeScorer", "MultiCriteriaScorer", "WeightedScorer"}));
  static_assert(std::is_same_v<evaluation::WeightedScorer, WeightedScorer>);
  static_assert(std::is_same_v<evaluation::ResponseEvaluator, evaluators::ResponseEvaluator>);
}

}  // namespace
}  // namespace korvel::runtime::evaluation::scoring
