#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/regex.hpp"
#include "korvel/runtime/evaluation/evaluators/automatic.hpp"
#include "korvel/runtime/evaluation/evaluators/goal.hpp"
#include "korvel/runtime/evaluation/evaluators/human_feedback.hpp"
#include "korvel/runtime/evaluation/evaluators/knowledge_quality.hpp"

namespace korvel::runtime::evaluation::evaluators {
namespace {

using types::EvaluationContext;
using types::EvaluationScore;
using types::EvaluationType;

std::vector<EvaluationScore> run(interfaces::EvaluatorInterface& evaluator,
                                 const EvaluationContext& context) {
  return async::run(evaluator.evaluate(context));
}

// The fields a criterion fixes, without its random id.
struct Expected {
  std::string metric_name;
  double score;
  double normalized_score;
  double weight;
  double confidence;
  std::string reasoning;
};

void expect_scores(const std::vector<EvaluationScore>& scores,
                   const std::vector<Expected>& expected) {
  ASSERT_EQ(scores.size(), expected.size());
  for (std::size_t i = 0; i < scores.size(); ++i) {
    SCOPED_TRACE(expected[i].metric_name);
    EXPECT_EQ(scores[i].metric_name, expected[i].metric_name);
    EXPECT_DOUBLE_EQ(scores[i].score, expected[i].score);
    EXPECT_DOUBLE_EQ(scores[i].normalized_score, expected[i].normalized_score);
    EXPECT_EQ(scores[i].weight, expected[i].weight);
    EXPECT_EQ(scores[i].confidence, expected[i].confidence);
    EXPECT_EQ(scores[i].reasoning, expected[i].reasoning);
    EXPECT_EQ(scores[i].metadata, Value::object());
  }
}

TEST(AutomaticEvaluator, SuccessLatencyAndMetadata) {
  AutomaticEvaluator automatic;
  expect_scores(run(automatic, {}),
                {{"execution_success", 1.0, 1.0, 1.0, 0.9, "Execution success: True"}});

  EvaluationContext failed;
  failed.execution_result = {
      .success = false, .duration_ms = 15000.0, .metadata = {{"tokens", 500}, {"model", "x"}}};
  expect_scores(run(automatic, failed),
                {{"execution_success", 0.0, 0.0, 1.0, 0.9, "Execution success: False"},
                 {"execution_latency", 0.5, 0.5, 0.5, 0.7, "Execution duration: 15000ms"},
                 {"execution_metadata", 1.0, 1.0, 0.3, 0.5, "Execution metadata: 2 indicators"}});

  // Durations: none at or below 0, 0.0 past 30 s, written without decimals, ties to even.
  struct Case {
    double duration_ms;
    std::size_t scores;
    std::string reasoning;
    double score;
  };
  for (const Case& c : {Case{0.0, 1, "", 0.0}, Case{-5.0, 1, "", 0.0},
                        Case{45000.0, 2, "Execution duration: 45000ms", 0.0},
                        Case{1234.6, 2, "Execution duration: 1235ms", 1.0 - 1234.6 / 30000.0},
                        Case{1234.5, 2, "Execution duration: 1234ms", 1.0 - 1234.5 / 30000.0},
                        Case{1235.5, 2, "Execution duration: 1236ms", 1.0 - 1235.5 / 30000.0}}) {
    SCOPED_TRACE(c.duration_ms);
    EvaluationContext timed;
    timed.execution_result.duration_ms = c.duration_ms;
    const auto scores = run(automatic, timed);
    ASSERT_EQ(scores.size(), c.scores);
    if (c.scores == 2) {
      EXPECT_EQ(scores[1].reasoning, c.reasoning);
      EXPECT_DOUBLE_EQ(scores[1].score, c.score);
    }
  }
}

TEST(AutomaticEvaluator, IndicatorRatioCountsNumbersOverAllEntries) {
  AutomaticEvaluator automatic;
  struct Case {
    Value metadata;
    double ratio;
  };
  for (const Case& c :
       {Case{{{"tokens", 500}, {"model", "x"}}, 1.0}, Case{{{"a", 0.2}, {"b", "text"}}, 0.1},
        Case{{{"done", true}}, 1.0}, Case{{{"off", false}, {"n", nullptr}}, 0.0},
        Case{{{"delta", -4}}, -4.0}, Case{{{"count", "5"}}, 0.0},
        Case{{{"list", {1, 2}}, {"map", {{"x", 1}}}, {"x", 0.5}}, 0.5 / 3.0}}) {
    SCOPED_TRACE(c.metadata.dump());
    EvaluationContext context;
    context.execution_result.metadata = c.metadata;
    const auto scores = run(automatic, context);
    ASSERT_EQ(scores.size(), 2u);
    EXPECT_DOUBLE_EQ(scores[1].score, c.ratio);
    EXPECT_EQ(scores[1].reasoning,
              "Execution metadata: " + std::to_string(c.metadata.size()) + " indicators");
  }
}

TEST(GoalAndKnowledgeEvaluators, SectionsAbsentOrPresent) {
  GoalEvaluator goal;
  KnowledgeQualityEvaluator knowledge;
  EXPECT_TRUE(run(goal, {}).empty());
  EXPECT_TRUE(run(knowledge, {}).empty());

  EvaluationContext context;
  context.goal_context = types::GoalContext{.goal_status = "completed",
                                            .goal_metrics = {{"steps", 0.5}, {"ok", true}}};
  expect_scores(
      run(goal, context),
      {{"goal_achievement", 1.0, 1.0, 1.0, 0.9, "Goal status: completed"},
       {"goal_metrics_quality", 0.75, 0.75, 0.8, 0.7, "Goal metrics present: 2 indicators"}});
  context.goal_context = types::GoalContext{.goal_status = "Completed"};
  expect_scores(run(goal, context),
                {{"goal_achievement", 0.3, 0.3, 1.0, 0.9, "Goal status: Completed"}});
  context.goal_context = types::GoalContext{};
  expect_scores(run(goal, context), {{"goal_achievement", 0.3, 0.3, 1.0, 0.9, "Goal status: "}});

  context.knowledge_context = types::KnowledgeContext{};
  expect_scores(run(knowledge, context),
                {{"knowledge_retrieval_success", 0.0, 0.0, 1.0, 0.8, "0 results for 0 queries"}});
  context.knowledge_context = types::KnowledgeContext{
      .knowledge_queries = {"q1", "q2"},
      .knowledge_results = {{{"content", "a"}}, {{"content", "b"}}, {{"content", "c"}}},
      .knowledge_metrics = {{"hit_rate", 0.9}}};
  expect_scores(run(knowledge, context),
                {{"knowledge_retrieval_success", 1.0, 1.0, 1.0, 0.8, "3 results for 2 queries"},
                 {"knowledge_metrics", 0.9, 0.9, 0.7, 0.7, "Knowledge metrics: 1 indicators"}});
}

TEST(HumanFeedbackEvaluator, FeedbackAndRating) {
  HumanFeedbackEvaluator feedback;
  struct Case {
    Value metadata;
    std::vector<Expected> scores;
  };
  const auto rating = [](double r, double normalized, std::string text) {
    return Expected{"human_rating", r, normalized, 1.0, 0.95, "Human rating: " + text + "/5"};
  };
  const auto direct = [](double score) {
    return Expected{"human_feedback", score, score, 1.0, 0.95, "Direct human feedback provided"};
  };
  for (const Case& c : std::vector<Case>{
           {Value::object(), {}},
           {{{"other", 1}}, {}},
           {{{"human_feedback_score", nullptr}, {"human_rating", nullptr}}, {}},
           {{{"human_rating", 6}}, {rating(6.0, 1.0, "6.0")}},
           {{{"human_rating", "4"}}, {rating(4.0, 0.8, "4.0")}},
           {{{"human_rating", 3.75}}, {rating(3.75, 0.75, "3.75")}},
           {{{"human_rating", -1}}, {rating(-1.0, -0.2, "-1.0")}},
           {{{"human_feedback_score", 0}}, {direct(0.0)}},
           {{{"human_feedback_score", " 0.75 "}}, {direct(0.75)}},
           {{{"human_feedback_score", 1.4}}, {direct(1.4)}},
           {{{"human_rating", 4.5}, {"human_feedback_score", true}},
            {direct(1.0), rating(4.5, 0.9, "4.5")}},
       }) {
    SCOPED_TRACE(c.metadata.dump());
    EvaluationContext context;
    context.metadata = c.metadata;
    expect_scores(run(feedback, context), c.scores);
  }
}

TEST(HumanFeedbackEvaluator, UnreadableValuesFailTheWholeEvaluation) {
  HumanFeedbackEvaluator feedback;
  EvaluationContext context;
  context.metadata = {{"human_feedback_score", 0.5}, {"human_rating", "abc"}};
  EXPECT_THROW(run(feedback, context), ValueError);
  context.metadata = {{"human_rating", Value::array({4})}};
  EXPECT_THROW(run(feedback, context), TypeError);
  context.metadata = {{"human_rating", "inf"}};
  const auto scores = run(feedback, context);
  ASSERT_EQ(scores.size(), 1u);
  EXPECT_EQ(scores[0].reasoning, "Human rating: inf/5");
  EXPECT_EQ(scores[0].normalized_score, 1.0);
}

TEST(HeuristicEvaluators, NamesTypesAndDistinctV4Ids) {
  AutomaticEvaluator automatic;
  GoalEvaluator goal;
  KnowledgeQualityEvaluator knowledge;
  HumanFeedbackEvaluator feedback;
  struct Case {
    interfaces::EvaluatorInterface* evaluator;
    EvaluationType type;
  };
  for (const Case& c :
       {Case{&automatic, EvaluationType::AUTOMATIC}, Case{&goal, EvaluationType::GOAL},
        Case{&knowledge, EvaluationType::KNOWLEDGE_QUALITY},
        Case{&feedback, EvaluationType::HUMAN_FEEDBACK}}) {
    EXPECT_EQ(c.evaluator->name(), host::to_string(c.type));
    auto types = c.evaluator->supported_types();
    EXPECT_EQ(types, std::vector{c.type});
    types.clear();
    EXPECT_EQ(c.evaluator->supported_types().size(), 1u);
  }

  EvaluationContext full;
  full.execution_result = {.duration_ms = 10.0, .metadata = {{"a", 1}}};
  full.goal_context = types::GoalContext{.goal_metrics = {{"a", 1}}};
  full.knowledge_context = types::KnowledgeContext{.knowledge_metrics = {{"a", 1}}};
  full.metadata = {{"human_feedback_score", 1}, {"human_rating", 5}};
  const Regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> ids;
  std::size_t count = 0;
  for (int round = 0; round < 2; ++round) {
    for (auto* evaluator :
         std::vector<interfaces::EvaluatorInterface*>{&automatic, &goal, &knowledge, &feedback}) {
      for (const auto& score : run(*evaluator, full)) {
        EXPECT_TRUE(v4.fullmatch(score.score_id)) << score.score_id;
        ids.insert(score.score_id);
        ++count;
      }
    }
  }
  EXPECT_EQ(count, 18u);
  EXPECT_EQ(ids.size(), count);
}

}  // namespace
}  // namespace korvel::runtime::evaluation::evaluators
