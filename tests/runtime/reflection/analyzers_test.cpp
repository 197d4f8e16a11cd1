#include "korvel/runtime/reflection/analyzers/analyzers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "support/ends_in_child.hpp"

namespace korvel::runtime::reflection::analyzers {
namespace {

using types::AnalysisResult;
using types::ReflectionContext;
using types::ReflectionType;
using Findings = std::vector<std::string>;

AnalysisResult analyze(interfaces::ReflectionAnalyzerInterface& analyzer,
                       const ReflectionContext& context) {
  return async::run(analyzer.analyze(context));
}

void expect_result(const AnalysisResult& result, const Findings& findings, std::int64_t issues,
                   double score) {
  EXPECT_EQ(result.findings, findings);
  EXPECT_EQ(result.issues_found, issues);
  EXPECT_EQ(result.score, score);  // exact: the score is a fixed product and difference
  EXPECT_TRUE(result.metadata.is_object() && result.metadata.empty());
}

TEST(ReflectionAnalyzers, NameTheirTypesInAFreshListAndCopyTheContextType) {
  ReasoningAnalyzer reasoning;
  ErrorAnalyzer error;
  ChainAnalyzer chain;
  ToolAnalyzer tool;
  KnowledgeAnalyzer knowledge;
  MemoryAnalyzer memory;
  using T = ReflectionType;
  const struct {
    interfaces::ReflectionAnalyzerInterface& analyzer;
    const char* name;
    std::vector<T> types;
  } cases[] = {
      {reasoning, "reasoning", {T::SELF, T::CHAIN}},
      {error, "error", {T::ERROR, T::FINAL}},
      {chain, "chain", {T::CHAIN, T::MULTI_STEP}},
      {tool, "tool", {T::TOOL, T::MULTI_STEP}},
      {knowledge, "knowledge", {T::KNOWLEDGE, T::MULTI_STEP}},
      {memory, "memory", {T::MEMORY, T::MULTI_STEP}},
  };
  const ReflectionContext context{.reflection_type = T::INTERMEDIATE};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.analyzer.name(), c.name);
    auto types = c.analyzer.supported_types();
    EXPECT_EQ(types, c.types);
    types.clear();
    EXPECT_EQ(c.analyzer.supported_types(), c.types);
    const AnalysisResult result = analyze(c.analyzer, context);
    EXPECT_EQ(result.analyzer_name, c.name);
    EXPECT_EQ(result.reflection_type, T::INTERMEDIATE);  // analyzed although unsupported
  }
}

TEST(ReflectionAnalyzers, JudgeTheOutcomeOfTheExecution) {
  ReasoningAnalyzer reasoning;
  ErrorAnalyzer error;
  const Findings failed{"Execution failed — reasoning may have led to error"};
  const std::string empty = "Empty output — reasoning produced no results";
  const struct {
    const char* label;
    types::ExecutionResult execution;
    Findings reasoning;
    double reasoning_score;
    Findings error;
    double error_score;
  } cases[] = {
      {"default", {}, {empty}, 0.7, {}, 1.0},
      {"failed, empty",
       {.success = false},
       {failed[0], empty},
       0.4,
       {"Execution did not succeed"},
       0.3},
      {"null entry is output", {.output = {{"x", nullptr}}}, {}, 1.0, {}, 1.0},
      {"error, success",
       {.output = {{"x", 1}}, .error = "timeout"},
       {},
       1.0,
       {"Execution error: timeout"},
       0.3},
      {"error, failed",
       {.output = {{"x", 1}}, .success = false, .error = "timeout"},
       failed,
       0.7,
       {"Execution error: timeout", "Execution did not succeed"},
       0.3},
      {"empty error text",
       {.output = {{"x", 1}}, .success = false, .error = ""},
       failed,
       0.7,
       {"Execution did not succeed"},
       0.3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const ReflectionContext context{.execution_result = c.execution};
    const auto by_reasoning = analyze(reasoning, context);
    expect_result(by_reasoning, c.reasoning, static_cast<std::int64_t>(c.reasoning.size()),
                  c.reasoning_score);
    const auto by_error = analyze(error, context);
    expect_result(by_error, c.error, static_cast<std::int64_t>(c.error.size()), c.error_score);
  }
}

TEST(ReflectionAnalyzers, ChainReportsStepsWhoseDependencyNamesNoStep) {
  ChainAnalyzer chain;
  const Value a = {{"name", "a"}};
  const auto unresolved = [](const std::string& name) {
    return "Step '" + name + "' depends on unresolved step";
  };
  const auto on = [](const char* name, Value dependency) {
    return Value{{"name", name}, {"depends_on", std::move(dependency)}};
  };
  const struct {
    const char* label;
    Value steps;
    Findings findings;
  } cases[] = {
      {"resolved", Value::array({a, on("b", "a")}), {}},
      {"unresolved", Value::array({a, on("b", "c")}), {unresolved("b")}},
      {"a later step resolves", Value::array({a, on("b", "c"), {{"name", "c"}}}), {}},
      {"the step itself resolves", Value::array({a, on("b", "b")}), {}},
      {"single step", Value::array({on("a", "x")}), {}},
      {"first step never examined", Value::array({on("a", "x"), {{"name", "b"}}}), {}},
      {"null steps", nullptr, {}},
      {"text steps", "steps", {}},
      {"map steps", {{"name", "a"}}, {}},
      {"after a text", Value::array({"intro", on("b", "x")}), {}},
      {"after a text in the middle", Value::array({a, "note", on("c", "x")}), {}},
      {"no name", Value::array({a, {{"depends_on", "x"}}}), {unresolved("None")}},
      {"a list never matches a text",
       Value::array({a, on("b", Value::array({"a"}))}),
       {unresolved("b")}},
      {"unset dependencies",
       Value::array({a, on("b", ""), on("c", false), on("d", 0), on("e", nullptr),
                     on("f", Value::array()), on("g", Value::object())}),
       {}},
      {"number name", Value::array({{{"name", 1}}, {{"name", 2.5}, {"depends_on", 1.0}}}), {}},
      {"four unresolved",
       Value::array({a, on("b", "x"), on("c", "y"), on("d", "z"), on("e", "w")}),
       {unresolved("b"), unresolved("c"), unresolved("d"), unresolved("e")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const ReflectionContext context{.execution_result = {.output = {{"steps", c.steps}}}};
    const auto n = static_cast<std::int64_t>(c.findings.size());
    expect_result(analyze(chain, context), c.findings, n, 1.0 - 0.3 * static_cast<double>(n));
  }
  expect_result(analyze(chain, ReflectionContext{}), {}, 0, 1.0);

  // A long chain whose dependencies reach past the neighbouring step, one of them nowhere.
  Value steps = Value::array({on("s0", "x"), on("s1", "s39")});
  for (int i = 2; i < 40; ++i) {
    const std::string name = "s" + std::to_string(i);
    steps.push_back(on(name.c_str(), i == 20 ? "gone" : "s" + std::to_string(i - 2)));
  }
  const ReflectionContext long_chain{.execution_result = {.output = {{"steps", steps}}}};
  expect_result(analyze(chain, long_chain), {unresolved("s20")}, 1, 0.7);
}

// A dependency reaching past the step before resolves to a name of any kind exactly when the two
// are equal by value: numbers across kinds, maps whatever their key order, lists in order.
TEST(ReflectionAnalyzers, ChainResolvesNamesOtherThanTextsByValue) {
  ChainAnalyzer chain;
  const auto nan = std::numeric_limits<double>::quiet_NaN();
  const auto inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* label;
    Value name;
    Value dependency;
    bool resolves;
  } cases[] = {
      {"1 and 1.0", 1, 1.0, true},
      {"1.0 and 1", 1.0, 1, true},
      {"unsigned and signed", 7u, 7, true},
      {"-0.0 and 0, in lists", Value::array({-0.0}), Value::array({0}), true},
      {"0 and -0.0, in lists", Value::array({0u}), Value::array({-0.0}), true},
      {"1.5 and 1.5", 1.5, 1.5, true},
      {"1.5 and 1", 1.5, 1, false},
      {"2^53 as an integer and a float", 9007199254740992, 9007199254740992.0, true},
      {"2^53 + 1 and the float 2^53", 9007199254740993, 9007199254740992.0, false},
      {"2^63 unsigned and as a float", 9223372036854775808u, 0x1p63, true},
      {"-2^63 and as a float", std::numeric_limits<std::int64_t>::min(), -0x1p63, true},
      {"the largest unsigned and the float 2^64", 18446744073709551615u, 0x1p64, false},
      {"the largest unsigned and -1", 18446744073709551615u, -1, false},
      {"1e300 and 1e300", 1e300, 1e300, true},
      {"inf and inf", inf, inf, true},
      {"inf and -inf", inf, -inf, false},
      {"NaN and NaN", nan, nan, false},
      {"NaN in a list", Value::array({1, nan}), Value::array({1, nan}), false},
      {"the text 1 and the number 1", "1", 1, false},
      {"the number 1 and the text 1", 1, "1", false},
      {"true and 1", true, 1, false},
      {"1 and true", 1, true, false},
      {"true and true", true, true, true},
      {"maps in other key orders",
       {{"a", 1}, {"b", Value::array({2, "x"})}},
       {{"b", Value::array({2.0, "x"})}, {"a", 1.0}},
       true},
      {"a map and one with more keys", {{"a", 1}}, {{"a", 1}, {"b", 2}}, false},
      {"maps with other values", {{"a", 1}}, {{"a", 2}}, false},
      {"maps with other keys", {{"a", 1}}, {{"b", 1}}, false},
      {"a map key and a text value", {{"a", "b"}}, {{"b", "a"}}, false},
      {"lists in order", Value::array({1, "two", 3.5}), Value::array({1.0, "two", 3.5}), true},
      {"lists in another order", Value::array({1, 2}), Value::array({2, 1}), false},
      {"lists of texts split elsewhere", Value::array({"ab", "c"}), Value::array({"a", "bc"}),
       false},
      {"a list and a longer one", Value::array({1}), Value::array({1, 1}), false},
      {"a list of a text and of a number", Value::array({"1"}), Value::array({1}), false},
      {"nested, keys in other orders",
       {{"k", Value::array({Value{
                  {"x", 1}, {"y", Value::array({2, Value{{"p", nullptr}, {"q", false}}})}}})}},
       {{"k", Value::array({Value{{"y", Value::array({2.0, Value{{"q", false}, {"p", nullptr}}})},
                                  {"x", 1u}}})}},
       true},
      {"nested, one value apart",
       {{"k", Value::array({Value{{"x", 1}, {"y", Value::array({2})}}})}},
       {{"k", Value::array({Value{{"x", 1}, {"y", Value::array({3})}}})}},
       false},
      {"a list and a map", Value::array({"a", 1}), {{"a", 1}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(value_equal(c.name, c.dependency), c.resolves);
    // The step before and the step itself bear other names, so the whole list is searched.
    const Value steps = Value::array({{{"name", c.name}},
                                      {{"name", "between"}},
                                      {{"name", "last"}, {"depends_on", c.dependency}}});
    const ReflectionContext context{.execution_result = {.output = {{"steps", steps}}}};
    const Findings findings;
    expect_result(analyze(chain, context),
                  c.resolves ? findings : Findings{"Step 'last' depends on unresolved step"},
                  c.resolves ? 0 : 1, c.resolves ? 1.0 : 0.7);
  }
}

// Names and dependencies nested far deeper than a recursive comparison survives, in lists, in
// maps and in the two in turn: names shared by several steps, dependencies equal to the name of
// a step further back, of the step before or of the step itself, and one a leaf apart from
// every name. Each chain is analysed in a child process, as an exhausted stack would end the run.
TEST(ReflectionAnalyzers, ChainComparesNamesNestedToAnyDepth) {
  enum class Nesting { lists, maps, both };
  // A step's name or dependency: a text, or a value nested 50,000 levels around a leaf number.
  using Part = std::variant<const char*, int>;
  struct Step {
    Part name;
    std::optional<Part> depends_on = std::nullopt;
  };
  const auto value_of = [](const Part& part, Nesting nesting) {
    if (const auto* text = std::get_if<const char*>(&part)) return Value(*text);
    Value deep = std::get<int>(part);
    for (int level = 0; level < 50'000; ++level) {
      const bool map = nesting == Nesting::maps || (nesting == Nesting::both && level % 2 == 0);
      Value outer = map ? Value::object() : Value::array();
      if (map) {
        outer["k"] = std::move(deep);
      } else {
        outer.push_back(std::move(deep));
      }
      deep = std::move(outer);
    }
    return deep;
  };
  const Findings unresolved_y{"Step 'y' depends on unresolved step"};
  const struct {
    const char* label;
    std::vector<Step> steps;
    Findings findings;
  } chains[] = {
      {"two steps share a name, a text dependency searches every name",
       {{1}, {1}, {"x"}, {"y", "missing"}},
       unresolved_y},
      {"equal to a name two steps back", {{1}, {"x"}, {"y", 1}}, {}},
      {"equal to the name of the step before", {{"x"}, {1}, {"y", 1}}, {}},
      {"equal to the name of its own step", {{"x"}, {1, 1}}, {}},
      {"a leaf apart from every name", {{1}, {1}, {"y", 2}}, unresolved_y},
  };
  ChainAnalyzer chain;
  for (const auto& c : chains) {
    SCOPED_TRACE(c.label);
    test_support::expect_ends_in_child([&]() -> std::string {
      for (const Nesting nesting : {Nesting::lists, Nesting::maps, Nesting::both}) {
        Value steps = Value::array();
        for (const Step& step : c.steps) {
          Value built = Value::object();
          built["name"] = value_of(step.name, nesting);
          if (step.depends_on) built["depends_on"] = value_of(*step.depends_on, nesting);
          steps.push_back(std::move(built));
        }
        ReflectionContext context;
        context.execution_result.output = Value::object();
        context.execution_result.output["steps"] = std::move(steps);
        const AnalysisResult result = analyze(chain, context);
        if (result.findings != c.findings) {
          return "nesting " + std::to_string(static_cast<int>(nesting)) + ": the analysis found " +
                 std::to_string(result.findings.size()) + " issues";
        }
      }
      return "";
    });
  }
}

TEST(ReflectionAnalyzers, ResourceAnalyzersCountFailedOrEmptyResults) {
  ToolAnalyzer tool;
  KnowledgeAnalyzer knowledge;
  MemoryAnalyzer memory;
  const Value failed = {{"success", false}};
  const auto tools = [](std::vector<Value> calls, std::vector<Value> results) {
    return ReflectionContext{
        .tool_context = std::make_shared<types::ToolContext>(types::ToolContext{
            .tool_calls = std::move(calls), .tool_results = std::move(results)})};
  };
  const auto memories = [](std::vector<Value> results) {
    return ReflectionContext{
        .memory_context = std::make_shared<types::MemoryContext>(types::MemoryContext{
            .memory_operations = {{{"op", "put"}}}, .memory_results = std::move(results)})};
  };
  const auto knowledge_of = [](std::vector<std::string> queries, std::vector<Value> results) {
    return ReflectionContext{
        .knowledge_context = std::make_shared<types::KnowledgeContext>(types::KnowledgeContext{
            .knowledge_queries = std::move(queries), .knowledge_results = std::move(results)})};
  };
  const Value call = {{"tool", "search"}};
  const struct {
    const char* label;
    interfaces::ReflectionAnalyzerInterface& analyzer;
    ReflectionContext context;
    Findings findings;
    std::int64_t issues;
    double score;
  } cases[] = {
      {"no tool context", tool, memories({failed}), {"No tool context available"}, 0, 1.0},
      {"no knowledge context",
       knowledge,
       tools({}, {failed}),
       {"No knowledge context available"},
       0,
       1.0},
      {"no memory context", memory, ReflectionContext{}, {"No memory context available"}, 0, 1.0},
      {"empty tool lists", tool, tools({}, {}), {"No tool calls made"}, 0, 1.0},
      {"tools succeeded",
       tool,
       tools({call}, {{{"success", true}}, {{"id", 1}}, {{"success", "no"}}}),
       {},
       0,
       1.0},
      {"unset successes",
       tool,
       tools({call}, {failed, {{"success", nullptr}}, {{"success", 0}}, {{"success", ""}}}),
       {"4 tool call(s) failed"},
       4,
       0.19999999999999996},
      {"three failed",
       tool,
       tools({call}, {failed, failed, failed}),
       {"3 tool call(s) failed"},
       3,
       0.3999999999999999},
      {"no calls, two failed",
       tool,
       tools({}, {failed, failed}),
       {"No tool calls made", "2 tool call(s) failed"},
       2,
       0.6},
      {"six failed",
       tool,
       tools({call}, std::vector<Value>(6, failed)),
       {"6 tool call(s) failed"},
       6,
       -0.20000000000000018},
      {"one empty content",
       knowledge,
       knowledge_of({"q"}, {{{"content", "x"}}, {{"content", ""}}, {{"content", "y"}}}),
       {"1 empty knowledge results"},
       1,
       0.75},
      {"missing and null content",
       knowledge,
       knowledge_of({"q"}, {{{"id", 1}}, {{"content", nullptr}}}),
       {"2 empty knowledge results"},
       2,
       0.5},
      {"no queries only",
       knowledge,
       knowledge_of({}, {{{"content", "x"}}}),
       {"No knowledge queries made"},
       0,
       1.0},
      {"five failed memories",
       memory,
       memories(std::vector<Value>(5, failed)),
       {"5 memory operation(s) failed"},
       5,
       -0.25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    expect_result(analyze(c.analyzer, c.context), c.findings, c.issues, c.score);
  }
  EXPECT_THROW(analyze(tool, tools({call}, {"not a map"})), TypeError);
}

}  // namespace
}  // namespace korvel::runtime::reflection::analyzers
