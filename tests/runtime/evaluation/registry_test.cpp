#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/runtime/evaluation/evaluators/automatic.hpp"
#include "korvel/runtime/evaluation/evaluators/goal.hpp"
#include "korvel/runtime/evaluation/registry/registry.hpp"

namespace korvel::runtime::evaluation::registry {
namespace {

using types::EvaluationResult;
using types::EvaluationResultPtr;
using Names = std::vector<std::string>;

EvaluationResultPtr result(std::string id) {
  return std::make_shared<EvaluationResult>(EvaluationResult{.evaluation_id = std::move(id)});
}

TEST(EvaluationRegistry, ReplaceKeepsPlaceAndReAddGoesLast) {
  InMemoryEvaluationRegistry results;
  EXPECT_TRUE(results.list_names().empty());
  EXPECT_EQ(results.get("a"), nullptr);
  EXPECT_EQ(results.remove("a"), nullptr);
  EXPECT_EQ(results.count(), 0);

  const auto a = result("a"), b = result("b"), newer_a = result("a2");
  results.register_("a", a);
  results.register_("b", b);
  results.register_("a", newer_a);
  EXPECT_EQ(results.list_names(), (Names{"a", "b"}));
  EXPECT_EQ(results.all(), (std::vector{newer_a, b}));
  EXPECT_EQ(results.get("a"), newer_a);  // the very record, not a copy
  EXPECT_EQ(results.count(), 2);

  EXPECT_EQ(results.remove("a"), newer_a);
  EXPECT_EQ(results.list_names(), (Names{"b"}));
  EXPECT_EQ(results.remove("missing"), nullptr);
  results.register_("a", a);
  EXPECT_EQ(results.list_names(), (Names{"b", "a"}));

  // Exact names: case matters and the empty text is a name; a null item is an entry.
  results.register_("A", nullptr);
  results.register_("", b);
  EXPECT_TRUE(results.has("A"));
  EXPECT_EQ(results.get("A"), nullptr);
  EXPECT_EQ(results.all(), (std::vector<EvaluationResultPtr>{b, a, nullptr, b}));
  EXPECT_EQ(results.count(), 4);
}

TEST(EvaluationRegistry, ListingsAreSnapshots) {
  InMemoryEvaluationRegistry results;
  results.register_("a", result("a"));
  auto names = results.list_names();
  auto items = results.all();
  results.register_("b", result("b"));
  names.push_back("z");
  items.clear();
  EXPECT_EQ(names, (Names{"a", "z"}));
  EXPECT_EQ(results.list_names(), (Names{"a", "b"}));
  EXPECT_EQ(results.all().size(), 2u);
}

TEST(EvaluatorRegistry, HoldsTheRegisteredEvaluators) {
  InMemoryEvaluatorRegistry evaluators;
  auto automatic = std::make_shared<evaluators::AutomaticEvaluator>();
  auto goal = std::make_shared<evaluators::GoalEvaluator>();
  evaluators.register_(automatic->name(), automatic);
  evaluators.register_(goal->name(), goal);
  evaluators.register_("automatic", automatic);
  EXPECT_EQ(evaluators.list_names(), (Names{"automatic", "goal"}));
  EXPECT_EQ(evaluators.get("goal"), goal);
  EXPECT_FALSE(evaluators.has("Goal"));
  const auto scores = async::run(evaluators.all().front()->evaluate({}));
  EXPECT_EQ(scores.size(), 1u);

  // The metric, scorer and strategy registries have the same shape with their own item types.
  InMemoryStrategyRegistry strategies;
  strategies.register_("rule_based", nullptr);
  EXPECT_TRUE(strategies.has("rule_based"));
  EXPECT_EQ(strategies.get("rule_based"), nullptr);
  EXPECT_EQ(strategies.all().size(), 1u);
  InMemoryMetricRegistry metrics;
  InMemoryScorerRegistry scorers;
  EXPECT_TRUE(metrics.all().empty());
  EXPECT_FALSE(scorers.has(""));
}

}  // namespace
}  // namespace korvel::runtime::evaluation::registry
