// Goal analysis: the first stage of planning. A goal's complexity, difficulty and the number of
// tasks and levels it needs follow from the length of its description alone, in code points;
// nothing else of the goal is read and no model or outside service is asked.
//
//   korvel::runtime::planning::GoalAnalyzer analyzer;
//   auto model = analyzer.analyze({.id = "g", .description = std::string(45, 'x')});
//   // model.complexity_score 0.45, feasibility.estimated_difficulty "medium",
//   // model.estimated_tasks 2, model.estimated_depth 1
#pragma once

#include "korvel/runtime/planning/interfaces.hpp"

namespace korvel::runtime::planning {

// Stateless; one instance serves any number of calls and threads.
class GoalAnalyzer : public GoalAnalyzerInterface {
 public:
  // The model of `goal`: complexity min(n / 100, 1) for a description of n code points,
  // "easy" below 0.3, "medium" below 0.7, else "hard", always feasible, max(1, ⌊5c⌋) tasks and
  // max(1, ⌊3c⌋) levels. The model holds a copy of `goal`. ValueError when the description is
  // not well-formed UTF-8.
  GoalModel analyze(const Goal& goal) const override;

 protected:
  // The model's own report, whatever the constraints.
  FeasibilityReport do_assess_feasibility(
      const GoalModel& goal_model,
      const std::optional<PlanningConstraints>& constraints) const override;
};

}  // namespace korvel::runtime::planning
