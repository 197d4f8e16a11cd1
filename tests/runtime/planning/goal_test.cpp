#include "korvel/runtime/planning/goal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvel/host/errors.hpp"

namespace korvel::runtime::planning {
namespace {

std::string text_of(std::size_t characters, std::string_view unit = "x") {
  std::string text;
  for (std::size_t i = 0; i < characters; ++i) text += unit;
  return text;
}

TEST(PlanningGoalAnalyzer, ScoresTheDescriptionLengthInBands) {
  struct Case {
    std::string description;
    double complexity;
    std::string difficulty;
    std::int64_t tasks, depth;
  };
  const std::vector<Case> cases = {
      {"", 0.0, "easy", 1, 1},
      {text_of(29), 0.29, "easy", 1, 1},
      {text_of(30), 0.3, "medium", 1, 1},
      {text_of(39), 0.39, "medium", 1, 1},
      {text_of(40), 0.4, "medium", 2, 1},
      {text_of(60), 0.6, "medium", 3, 1},
      {text_of(66), 0.66, "medium", 3, 1},
      {text_of(67), 0.67, "medium", 3, 2},
      {text_of(69), 0.69, "medium", 3, 2},
      {text_of(70), 0.7, "hard", 3, 2},
      {text_of(80), 0.8, "hard", 4, 2},
      {text_of(100), 1.0, "hard", 5, 3},
      {text_of(250), 1.0, "hard", 5, 3},
      {text_of(50, "é"), 0.5, "medium", 2, 1},  // code points, not bytes
      {text_of(50, "\U0001F600"), 0.5, "medium", 2, 1},
  };
  const GoalAnalyzer analyzer;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const Goal goal{.id = "g", .description = c.description, .type = GoalType::USER};
    const GoalModel model = analyzer.analyze(goal);
    EXPECT_EQ(model.complexity_score, c.complexity);
    EXPECT_EQ(model.feasibility.complexity_score, c.complexity);
    EXPECT_TRUE(model.feasibility.is_feasible);
    EXPECT_EQ(model.feasibility.estimated_difficulty, c.difficulty);
    EXPECT_EQ(model.estimated_tasks, c.tasks);
    EXPECT_EQ(model.estimated_depth, c.depth);
    EXPECT_EQ(model.goal, goal);
    EXPECT_TRUE(model.sub_goals.empty() && model.analysis_metadata.empty());
    EXPECT_TRUE(model.feasibility.risks.empty() && model.feasibility.recommendations.empty());
  }
}

TEST(PlanningGoalAnalyzer, ReadsNothingButTheDescription) {
  const GoalAnalyzer analyzer;
  const Goal plain{.id = "a", .description = text_of(45), .type = GoalType::USER};
  const Goal dressed{.id = "b",
                     .description = text_of(45, "y"),
                     .type = GoalType::COMPOSITE,
                     .priority = -5,
                     .constraints = GoalConstraints{.max_tokens = 1},
                     .metadata = {{"k", 1}}};
  GoalModel first = analyzer.analyze(plain);
  GoalModel second = analyzer.analyze(dressed);
  second.goal = first.goal;
  EXPECT_EQ(first, second);

  // Assessing feasibility answers the model's own report, whatever the constraints.
  GoalModel infeasible = first;
  infeasible.feasibility.is_feasible = false;
  EXPECT_EQ(analyzer.assess_feasibility(infeasible), infeasible.feasibility);
  EXPECT_EQ(analyzer.assess_feasibility(infeasible, PlanningConstraints{.max_tasks = 0}),
            infeasible.feasibility);

  EXPECT_THROW(analyzer.analyze({.id = "bad", .description = "\xff"}), host::ValueError);
}

}  // namespace
}  // namespace korvel::runtime::planning
