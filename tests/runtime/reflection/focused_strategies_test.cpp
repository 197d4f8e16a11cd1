#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/runtime/reflection/analyzers/analyzers.hpp"
#include "korvel/runtime/reflection/registry/strategy_registry.hpp"
#include "korvel/runtime/reflection/strategies/ai_assisted.hpp"
#include "korvel/runtime/reflection/strategies/rule_based.hpp"
#include "korvel/runtime/reflection/strategies/selective.hpp"
#include "scripted_analyzer.hpp"

namespace korvel::runtime::reflection::strategies {
namespace {

using interfaces::Analyzers;
using interfaces::ReflectionStrategyInterface;
using interfaces::ReflectionStrategyResult;
using testing::ScriptedAnalyzer;
using types::AnalysisResult;
using types::ReflectionContext;
using types::ReflectionType;
using T = ReflectionType;

// The six analyzers in the order the runtime registers them.
Analyzers six() {
  return {std::make_shared<analyzers::ReasoningAnalyzer>(),
          std::make_shared<analyzers::ToolAnalyzer>(),
          std::make_shared<analyzers::KnowledgeAnalyzer>(),
          std::make_shared<analyzers::MemoryAnalyzer>(),
          std::make_shared<analyzers::ErrorAnalyzer>(),
          std::make_shared<analyzers::ChainAnalyzer>()};
}

std::shared_ptr<ScriptedAnalyzer> for_tools(std::string name, Value metadata = Value::object()) {
  return std::make_shared<ScriptedAnalyzer>(std::move(name), std::vector{T::TOOL}, std::vector{1.0},
                                            std::move(metadata));
}

ReflectionStrategyResult execute(ReflectionStrategyInterface& strategy,
                                 const ReflectionContext& context, const Analyzers& analyzers) {
  return async::run(strategy.execute(context, analyzers));
}

// Each result as its analyzer's name, with ":<tag>" when it carries the metadata key `tag`.
std::vector<std::string> runs(const ReflectionStrategyResult& result, const std::string& tag) {
  std::vector<std::string> out;
  for (const AnalysisResult& analysis : result.analysis_results) {
    const Value* label = host::find_key(analysis.metadata, tag);
    out.push_back(label == nullptr ? analysis.analyzer_name
                                   : analysis.analyzer_name + ":" + host::str_form(*label));
  }
  return out;
}

TEST(ReflectionFocusedStrategies, NamesEveryTypeAndTheirOwnName) {
  const std::vector<ReflectionType> all = {T::SELF,   T::INTERMEDIATE, T::FINAL,
                                           T::ERROR,  T::TOOL,         T::KNOWLEDGE,
                                           T::MEMORY, T::CHAIN,        T::MULTI_STEP};
  registry::InMemoryStrategyRegistry registry;
  registry.register_("selective", std::make_shared<SelectiveStrategy>());
  registry.register_("rule_based", std::make_shared<RuleBasedStrategy>());
  registry.register_("ai_assisted", std::make_shared<AIAssistedStrategy>());
  for (const std::string& name : registry.list_names()) {
    SCOPED_TRACE(name);
    auto& strategy = *registry.get(name);
    EXPECT_EQ(strategy.name(), name);
    EXPECT_EQ(strategy.supported_types(), all);
    EXPECT_EQ(execute(strategy, ReflectionContext{}, {}).strategy_name, name);
  }
}

TEST(ReflectionFocusedStrategies, SelectiveRunsTheFocusInAnalyzerOrder) {
  struct Case {
    std::string metadata;
    ReflectionType type;
    std::vector<std::string> ran;
    std::string echoed;
  };
  const std::vector<std::string> multi_step = {"tool", "knowledge", "memory", "chain"};
  const std::vector<Case> cases = {
      {R"({})", T::MULTI_STEP, multi_step, "[]"},
      {R"({"focus_areas": null})", T::MULTI_STEP, multi_step, "null"},
      {R"({"focus_areas": []})", T::MULTI_STEP, multi_step, "[]"},
      {R"({"focus_areas": ["chain", "tool"]})",
       T::MULTI_STEP,
       {"tool", "chain"},
       R"(["chain", "tool"])"},
      {R"({"focus_areas": ["reasoning"]})", T::TOOL, {}, R"(["reasoning"])"},
      {R"({"focus_areas": ["Tool", "tool "]})", T::TOOL, {}, R"(["Tool", "tool "])"},
      {R"({"focus_areas": [7, "memory", null]})",
       T::MULTI_STEP,
       {"memory"},
       R"([7, "memory", null])"},
      {R"({"focus_areas": ["error", "error"]})", T::ERROR, {"error"}, R"(["error", "error"])"},
  };
  SelectiveStrategy strategy;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.metadata);
    const ReflectionContext context{.reflection_type = c.type,
                                    .metadata = host::json_loads(c.metadata)};
    const auto result = execute(strategy, context, six());
    EXPECT_EQ(runs(result, "focus_areas"), c.ran);
    EXPECT_EQ(host::json_dumps(result.metadata), R"({"focus_areas": )" + c.echoed + "}");
    // No analyzers: nothing runs, the focus is still echoed.
    EXPECT_EQ(host::json_dumps(execute(strategy, context, {}).metadata),
              host::json_dumps(result.metadata));
  }
  // A focus that is neither null nor a list is refused before any analyzer runs.
  for (const char* bad : {R"("tool")", R"({"tool": true})", "3", "false"}) {
    SCOPED_TRACE(bad);
    auto analyzer = for_tools("tool");
    const ReflectionContext context{.reflection_type = T::TOOL,
                                    .metadata = Value{{"focus_areas", host::json_loads(bad)}}};
    EXPECT_THROW(execute(strategy, context, {analyzer}), host::TypeError);
    EXPECT_EQ(analyzer->calls, 0);
  }
}

TEST(ReflectionFocusedStrategies, RuleBasedTagsEachRuleAndFallsBackWhenNothingRan) {
  struct Case {
    const char* label;
    std::vector<ReflectionRule> rules;
    ReflectionType type;
    std::vector<std::string> ran;
  };
  const std::vector<Case> cases = {
      {"no rules: one plain pass", {}, T::MULTI_STEP, {"tool", "knowledge", "memory", "chain"}},
      {"rule for another type",
       {{.type = "tool", .analyzer = "tool", .name = "t"}},
       T::ERROR,
       {"error"}},
      {"type compared case-sensitively", {{.type = "TOOL"}}, T::TOOL, {"tool"}},
      {"one run per rule",
       {{.analyzer = "tool", .name = "first"}, {.analyzer = "tool", .name = "second"}},
       T::TOOL,
       {"tool:first", "tool:second"}},
      {"unnamed rule for the type",
       {{.type = "multi_step"}},
       T::MULTI_STEP,
       {"tool:default", "knowledge:default", "memory:default", "chain:default"}},
      {"empty texts",
       {{.type = "", .analyzer = "", .name = ""}},
       T::CHAIN,
       {"reasoning:", "chain:"}},
      {"a rule that ran stops the fallback",
       {{.analyzer = "missing", .name = "miss"}, {.analyzer = "chain", .name = "hit"}},
       T::CHAIN,
       {"chain:hit"}},
      {"either order",
       {{.analyzer = "chain", .name = "hit"}, {.analyzer = "missing", .name = "miss"}},
       T::CHAIN,
       {"chain:hit"}},
      {"a named analyzer that does not serve the type",
       {{.analyzer = "reasoning", .name = "r"}},
       T::TOOL,
       {"tool"}},
      {"rules by rule, analyzers by list",
       {{.type = "chain", .analyzer = "chain", .name = "c"}, {.type = "chain", .name = "all"}},
       T::CHAIN,
       {"chain:c", "reasoning:all", "chain:all"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RuleBasedStrategy strategy(c.rules);
    const auto result = execute(strategy, ReflectionContext{.reflection_type = c.type}, six());
    EXPECT_EQ(runs(result, "rule_applied"), c.ran);
    EXPECT_EQ(result.metadata, (Value{{"rules_count", c.rules.size()}}));
  }
  // Analyzers sharing the named name all run, and the tag replaces the analyzer's own.
  RuleBasedStrategy strategy({{.analyzer = "tool", .name = "mine"}});
  const Analyzers twins = {for_tools("tool", Value{{"rule_applied", 1}}), for_tools("other"),
                           std::make_shared<analyzers::ToolAnalyzer>()};
  EXPECT_EQ(
      runs(execute(strategy, ReflectionContext{.reflection_type = T::TOOL}, twins), "rule_applied"),
      (std::vector<std::string>{"tool:mine", "tool:mine"}));
}

TEST(ReflectionFocusedStrategies, AIAssistedLabelsEveryResultWithItsAnalyzer) {
  AIAssistedStrategy strategy;
  auto result = execute(strategy, ReflectionContext{.reflection_type = T::MULTI_STEP}, six());
  EXPECT_EQ(runs(result, "analyzer"), (std::vector<std::string>{"tool:tool", "knowledge:knowledge",
                                                                "memory:memory", "chain:chain"}));
  for (const AnalysisResult& analysis : result.analysis_results) {
    EXPECT_EQ(host::json_dumps(analysis.metadata),
              R"({"ai_assisted": true, "analyzer": ")" + analysis.analyzer_name + R"("})");
    EXPECT_EQ(analysis.score, 1.0);  // labels only: the analysis stays as made
  }
  EXPECT_EQ(result.metadata, (Value{{"ai_enhanced", true}}));
  // The label names the analyzer, not what its result says, and replaces a preset one.
  const Analyzers preset = {
      for_tools("tool", Value{{"analyzer", "someone"}, {"ai_assisted", false}, {"kept", 1}})};
  result = execute(strategy, ReflectionContext{.reflection_type = T::TOOL}, preset);
  ASSERT_EQ(result.analysis_results.size(), 1u);
  EXPECT_EQ(host::json_dumps(result.analysis_results[0].metadata),
            R"({"analyzer": "tool", "ai_assisted": true, "kept": 1})");
  result = execute(strategy, ReflectionContext{}, {});
  EXPECT_TRUE(result.analysis_results.empty());
  EXPECT_EQ(result.metadata, (Value{{"ai_enhanced", true}}));
}

TEST(ReflectionFocusedStrategies, AFailingAnalyzerEndsTheRun) {
  SelectiveStrategy selective;
  RuleBasedStrategy rule_based({{.name = "all"}});
  AIAssistedStrategy ai_assisted;
  for (ReflectionStrategyInterface* strategy :
       std::vector<ReflectionStrategyInterface*>{&selective, &rule_based, &ai_assisted}) {
    SCOPED_TRACE(strategy->name());
    auto before = for_tools("before");
    auto broken = for_tools("broken");
    broken->fail_on_call = 1;
    auto after = for_tools("after");
    EXPECT_THROW(
        execute(*strategy, ReflectionContext{.reflection_type = T::TOOL}, {before, broken, after}),
        host::RuntimeError);
    EXPECT_EQ(before->calls, 1);
    EXPECT_EQ(after->calls, 0);
  }
}

}  // namespace
}  // namespace korvel::runtime::reflection::strategies
