#include "korvel/runtime/reflection/strategies/ai_assisted.hpp"

#include <utility>

#include "korvel/runtime/reflection/strategies/internal/analyzer_pass.hpp"

namespace korvel::runtime::reflection::strategies {

std::string AIAssistedStrategy::name() const { return "ai_assisted"; }

std::vector<types::ReflectionType> AIAssistedStrategy::supported_types() const {
  return internal::every_reflection_type();
}

async::Task<interfaces::ReflectionStrategyResult> AIAssistedStrategy::execute(
    const types::ReflectionContext& context, const interfaces::Analyzers& analyzers) {
  std::vector<types::AnalysisResult> results;
  co_await internal::run_analyzer_pass(
      context, analyzers, results,
      {.tag = [](types::AnalysisResult& result,
                 const interfaces::ReflectionAnalyzerInterface& analyzer) {
        result.metadata["ai_assisted"] = true;
        result.metadata["analyzer"] = analyzer.name();
      }});
  co_return interfaces::ReflectionStrategyResult(std::move(results), name(),
                                                 Value{{"ai_enhanced", true}});
}

}  // namespace korvel::runtime::reflection::strategies
