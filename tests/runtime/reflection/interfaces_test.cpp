#include "korvel/runtime/reflection/interfaces/interfaces.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "korvel/async/run.hpp"

namespace korvel::runtime::reflection::interfaces {
namespace {

using types::AnalysisResult;
using types::ReflectionChunk;
using types::ReflectionContext;
using types::ReflectionRequest;
using types::ReflectionResultPtr;

static_assert(std::is_abstract_v<ReflectionAnalyzerInterface> &&
              std::is_abstract_v<ReflectionStrategyInterface> &&
              std::is_abstract_v<IssueDetectorInterface> &&
              std::is_abstract_v<ImprovementGeneratorInterface> &&
              std::is_abstract_v<ConfidenceCalculatorInterface> &&
              std::is_abstract_v<ReflectionRuntimeInterface>);

TEST(ReflectionStrategyResult, GivesAnEmptyMapForNoneAndKeepsAGivenOne) {
  const ReflectionStrategyResult bare({}, "single_pass");
  EXPECT_TRUE(bare.metadata.is_object() && bare.metadata.empty());
  EXPECT_TRUE(ReflectionStrategyResult({}, "s", Value::object()).metadata.is_object());
  const ReflectionStrategyResult tagged(
      {AnalysisResult{.analyzer_name = "tool", .reflection_type = types::ReflectionType::TOOL}},
      "multi_pass", Value{{"passes", 2}});
  EXPECT_EQ(tagged.metadata, (Value{{"passes", 2}}));
  EXPECT_EQ(tagged.strategy_name, "multi_pass");
  ASSERT_EQ(tagged.analysis_results.size(), 1u);
  EXPECT_EQ(tagged.analysis_results[0].analyzer_name, "tool");
}

// Components that call every default body explicitly.
class DefaultAnalyzer : public ReflectionAnalyzerInterface {
 public:
  std::string name() const override { return ReflectionAnalyzerInterface::name(); }
  std::vector<types::ReflectionType> supported_types() const override {
    return ReflectionAnalyzerInterface::supported_types();
  }
  async::Task<AnalysisResult> analyze(const ReflectionContext& context) override {
    return ReflectionAnalyzerInterface::analyze(context);
  }
};

class DefaultRuntime : public ReflectionRuntimeInterface {
 public:
  async::Task<ReflectionResultPtr> reflect(ReflectionRequest request) override {
    return ReflectionRuntimeInterface::reflect(std::move(request));
  }
  async::Generator<ReflectionChunk> reflect_stream(ReflectionRequest request) override {
    return ReflectionRuntimeInterface::reflect_stream(std::move(request));
  }
  ReflectionResultPtr get_reflection(const std::string& id) override {
    return ReflectionRuntimeInterface::get_reflection(id);
  }
  std::optional<std::string> seen_execution, seen_type;
  std::int64_t seen_limit = 0;

 protected:
  std::vector<ReflectionResultPtr> do_list_reflections(std::optional<std::string> execution_id,
                                                       std::optional<std::string> reflection_type,
                                                       std::int64_t limit) override {
    seen_execution = execution_id;
    seen_type = reflection_type;
    seen_limit = limit;
    return ReflectionRuntimeInterface::do_list_reflections(execution_id, reflection_type, limit);
  }
};

async::Task<void> exercise_default_bodies() {
  DefaultAnalyzer analyzer;
  EXPECT_EQ(analyzer.name(), "");
  EXPECT_TRUE(analyzer.supported_types().empty());
  const ReflectionContext context;
  EXPECT_EQ(co_await analyzer.analyze(context), AnalysisResult{});

  DefaultRuntime runtime;
  EXPECT_EQ(co_await runtime.reflect({}), nullptr);
  auto chunks = runtime.reflect_stream({});
  EXPECT_FALSE(co_await chunks.next());
  EXPECT_EQ(runtime.get_reflection("r"), nullptr);
  EXPECT_TRUE(runtime.list_reflections().empty());
  EXPECT_FALSE(runtime.seen_execution || runtime.seen_type);
  EXPECT_EQ(runtime.seen_limit, 100);
}

TEST(ReflectionInterfaces, DefaultBodiesAnswerEmptyResults) {
  async::run(exercise_default_bodies());
}

}  // namespace
}  // namespace korvel::runtime::reflection::interfaces
