#include "korvel/runtime/reflection/strategies/strategies.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/runtime/reflection/analyzers/analyzers.hpp"
#include "scripted_analyzer.hpp"

namespace korvel::runtime::reflection::strategies {
namespace {

using interfaces::Analyzers;
using interfaces::ReflectionStrategyInterface;
using interfaces::ReflectionStrategyResult;
using testing::ScriptedAnalyzer;
using types::ReflectionContext;
using types::ReflectionType;
using T = ReflectionType;
using Labels = std::vector<std::string>;

ReflectionStrategyResult run(ReflectionStrategyInterface& strategy,
                             const ReflectionContext& context, const Analyzers& analyzers) {
  return async::run(strategy.execute(context, analyzers));
}

// "<analyzer> call <n> <metadata>" per result, in result order.
Labels labels_of(const ReflectionStrategyResult& result) {
  Labels labels;
  for (const auto& analysis : result.analysis_results) {
    labels.push_back(analysis.analyzer_name + " " + analysis.findings.at(0) + " " +
                     host::repr(analysis.metadata));
  }
  return labels;
}

std::shared_ptr<ScriptedAnalyzer> scripted(std::string name, std::vector<ReflectionType> types,
                                           std::vector<double> scores = {1.0},
                                           Value metadata = Value::object()) {
  return std::make_shared<ScriptedAnalyzer>(std::move(name), std::move(types), std::move(scores),
                                            std::move(metadata));
}

TEST(ReflectionPassStrategies, NameThemselvesAndServeEveryTypeInAFreshList) {
  SinglePassStrategy single;
  MultiPassStrategy multi;
  IterativeStrategy iterative;
  const struct {
    ReflectionStrategyInterface& strategy;
    const char* name;
  } cases[] = {
      {single, "single_pass"},
      {multi, "multi_pass"},
      {iterative, "iterative"},
  };
  const std::vector<ReflectionType> every(host::members<T>().begin(), host::members<T>().end());
  ASSERT_EQ(every.size(), 9u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.strategy.name(), c.name);
    auto types = c.strategy.supported_types();
    EXPECT_EQ(types, every);
    types.clear();
    EXPECT_EQ(c.strategy.supported_types(), every);
    EXPECT_EQ(run(c.strategy, {}, {}).strategy_name, c.name);
  }
}

TEST(ReflectionPassStrategies, SinglePassRunsEachParticipatingAnalyzerOnceInListOrder) {
  SinglePassStrategy strategy;
  auto a = scripted("a", {T::ERROR, T::TOOL}, {1.0}, Value{{"own", 1}});
  auto b = scripted("b", {T::ERROR});
  auto c = scripted("c", {T::MULTI_STEP, T::TOOL});
  const ReflectionContext context{.reflection_type = T::TOOL};
  const auto result = run(strategy, context, {a, b, c, a});
  EXPECT_EQ(labels_of(result),
            (Labels{"a call 1 {'own': 1}", "c call 1 {}", "a call 2 {'own': 1}"}));
  EXPECT_EQ(b->calls, 0);
  EXPECT_EQ(host::repr(result.metadata), "{}");

  // The six analyzers of an execution: those listing MULTI_STEP, in list order.
  const Analyzers six{std::make_shared<analyzers::ReasoningAnalyzer>(),
                      std::make_shared<analyzers::ToolAnalyzer>(),
                      std::make_shared<analyzers::KnowledgeAnalyzer>(),
                      std::make_shared<analyzers::MemoryAnalyzer>(),
                      std::make_shared<analyzers::ErrorAnalyzer>(),
                      std::make_shared<analyzers::ChainAnalyzer>()};
  std::vector<std::string> ran;
  for (const auto& analysis :
       run(strategy, {.reflection_type = T::MULTI_STEP}, six).analysis_results) {
    ran.push_back(analysis.analyzer_name);
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"tool", "knowledge", "memory", "chain"}));
}

TEST(ReflectionPassStrategies, MultiPassTagsTheResultsOfEveryPassAfterTheFirst) {
  const struct {
    std::int64_t passes;
    Labels labels;
    const char* metadata;
  } cases[] = {
      {3,
       {"a call 1 {'pass': 'own', 'k': 1}", "b call 1 {}",
        "a call 2 {'pass': 1, 'k': 1, 'refined': True}", "b call 2 {'pass': 1, 'refined': True}",
        "a call 3 {'pass': 2, 'k': 1, 'refined': True}", "b call 3 {'pass': 2, 'refined': True}"},
       "{'passes': 3}"},
      {1, {"a call 1 {'pass': 'own', 'k': 1}", "b call 1 {}"}, "{'passes': 1}"},
      {0, {}, "{'passes': 0}"},
      {-1, {}, "{'passes': -1}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.passes);
    auto a = scripted("a", {T::TOOL}, {1.0}, Value{{"pass", "own"}, {"k", 1}});
    auto skipped = scripted("skipped", {T::ERROR});
    auto b = scripted("b", {T::TOOL});
    MultiPassStrategy strategy(c.passes);
    const auto result = run(strategy, {.reflection_type = T::TOOL}, {a, skipped, b});
    EXPECT_EQ(labels_of(result), c.labels);
    EXPECT_EQ(host::repr(result.metadata), c.metadata);
    EXPECT_EQ(skipped->calls, 0);
  }
}

TEST(ReflectionPassStrategies, IterativeStopsAfterTheFirstIterationWhoseMeanReachesTheThreshold) {
  const struct {
    const char* label;
    std::vector<double> a_scores, b_scores;  // per call, the last repeating
    std::int64_t max_iterations;
    double threshold;
    int iterations;
    const char* metadata;
  } cases[] = {
      {"mean exactly the threshold",
       {1.0},
       {0.6},
       3,
       0.8,
       1,
       "{'max_iterations': 3, 'quality_threshold': 0.8}"},
      {"mean 0.795 goes on",
       {0.9},
       {0.69},
       3,
       0.8,
       3,
       "{'max_iterations': 3, 'quality_threshold': 0.8}"},
      {"always 0.5", {0.5}, {0.5}, 3, 0.8, 3, "{'max_iterations': 3, 'quality_threshold': 0.8}"},
      // 0.55, then 0.8: the mean of all four records (0.675) would go on.
      {"only the last iteration counts",
       {0.1, 0.9},
       {1.0, 0.7},
       3,
       0.8,
       2,
       "{'max_iterations': 3, 'quality_threshold': 0.8}"},
      {"threshold above every score",
       {1.0},
       {1.0},
       5,
       1.5,
       5,
       "{'max_iterations': 5, 'quality_threshold': 1.5}"},
      {"no iteration", {1.0}, {1.0}, 0, 0.8, 0, "{'max_iterations': 0, 'quality_threshold': 0.8}"},
      {"negative bound",
       {1.0},
       {1.0},
       -2,
       0.0,
       0,
       "{'max_iterations': -2, 'quality_threshold': 0.0}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto a = scripted("a", {T::SELF}, c.a_scores, Value{{"iteration", "own"}});
    auto b = scripted("b", {T::SELF}, c.b_scores);
    IterativeStrategy strategy(c.max_iterations, c.threshold);
    const auto result = run(strategy, {}, {a, b});
    Labels expected;
    for (int i = 0; i < c.iterations; ++i) {
      const std::string tag = " {'iteration': " + std::to_string(i) + "}";
      expected.push_back("a call " + std::to_string(i + 1) + tag);
      expected.push_back("b call " + std::to_string(i + 1) + tag);
    }
    EXPECT_EQ(labels_of(result), expected);
    EXPECT_EQ(host::repr(result.metadata), c.metadata);
  }
}

TEST(ReflectionPassStrategies, RunNothingWhenNoAnalyzerTakesPart) {
  SinglePassStrategy single;
  MultiPassStrategy multi;
  IterativeStrategy iterative;
  const struct {
    ReflectionStrategyInterface& strategy;
    const char* metadata;
  } cases[] = {
      {single, "{}"},
      {multi, "{'passes': 2}"},
      {iterative, "{'max_iterations': 3, 'quality_threshold': 0.8}"},
  };
  auto unsupported = scripted("tool", {T::TOOL, T::MULTI_STEP});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.strategy.name());
    for (const Analyzers& analyzers : {Analyzers{}, Analyzers{unsupported, unsupported}}) {
      const auto result = run(c.strategy, {.reflection_type = T::ERROR}, analyzers);
      EXPECT_TRUE(result.analysis_results.empty());
      EXPECT_EQ(host::repr(result.metadata), c.metadata);
    }
  }
  EXPECT_EQ(unsupported->calls, 0);
}

TEST(ReflectionPassStrategies, AnAnalyzerFailureEndsTheRunWithThatFailure) {
  SinglePassStrategy single;
  MultiPassStrategy multi;
  IterativeStrategy iterative;  // scores of 0.1 never stop it early
  const struct {
    ReflectionStrategyInterface& strategy;
    int failing_call;  // of the first analyzer
    int later_calls;   // how often the analyzer after it ran
  } cases[] = {
      {single, 1, 0},
      {multi, 2, 1},
      {iterative, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.strategy.name());
    auto first = scripted("first", {T::SELF}, {0.1});
    auto later = scripted("later", {T::SELF}, {0.1});
    first->fail_on_call = c.failing_call;
    try {
      run(c.strategy, {}, {first, later});
      ADD_FAILURE() << "no failure";
    } catch (const RuntimeError& error) {
      EXPECT_EQ(std::string(error.what()),
                "first failed on call " + std::to_string(c.failing_call));
    }
    EXPECT_EQ(later->calls, c.later_calls);
  }
}

TEST(ReflectionPassStrategies, ANullAnalyzerFailsTheRunInsteadOfTheProcess) {
  SinglePassStrategy single;
  MultiPassStrategy multi;
  IterativeStrategy iterative;
  for (ReflectionStrategyInterface* strategy :
       std::vector<ReflectionStrategyInterface*>{&single, &multi, &iterative}) {
    SCOPED_TRACE(strategy->name());
    auto first = scripted("first", {T::SELF}, {0.1});
    auto later = scripted("later", {T::SELF}, {0.1});
    try {
      run(*strategy, {}, {first, nullptr, later});
      ADD_FAILURE() << "no failure";
    } catch (const TypeError& error) {
      EXPECT_EQ(std::string(error.what()), "analyzer must not be null");
    }
    EXPECT_EQ(first->calls, 1);
    EXPECT_EQ(later->calls, 0);
  }
}

}  // namespace
}  // namespace korvel::runtime::reflection::strategies
