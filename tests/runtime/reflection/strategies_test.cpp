#include "korvel/runtime/reflection/strategies/strategies.hpp"

#include <gtest/gtest.h>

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
  const struct {
    ReflectionStrategyInterface& strategy;
    const char* name;
  } cases[] = {
      {single, "single_pass"},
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

TEST(ReflectionPassStrategies, RunNothingWhenNoAnalyzerTakesPart) {
  SinglePassStrategy single;
  const struct {
    ReflectionStrategyInterface& strategy;
    const char* metadata;
  } cases[] = {
      {single, "{}"},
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
  const struct {
    ReflectionStrategyInterface& strategy;
    int failing_call;  // of the first analyzer
    int later_calls;   // how often the analyzer after it ran
  } cases[] = {
      {single, 1, 0},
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

}  // namespace
}  // namespace korvel::runtime::reflection::strategies
