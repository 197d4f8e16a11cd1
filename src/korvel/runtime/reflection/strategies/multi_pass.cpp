#include "korvel/runtime/reflection/strategies/multi_pass.hpp"

#include <utility>

#include "korvel/runtime/reflection/strategies/internal/analyzer_pass.hpp"

namespace korvel::runtime::reflection::strategies {

MultiPassStrategy::MultiPassStrategy(std::int64_t max_passes) : max_passes_(max_passes) {}

std::string MultiPassStrategy::name() const { return "multi_pass"; }

std::vector<types::ReflectionType> MultiPassStrategy::supported_types() const {
  return internal::every_reflection_type();
}

async::Task<interfaces::ReflectionStrategyResult> MultiPassStrategy::execute(
    const types::ReflectionContext& context, const interfaces::Analyzers& analyzers) {
  std::vector<types::AnalysisResult> results;
  for (std::int64_t pass = 0; pass < max_passes_; ++pass) {
    internal::PassOptions options;
    if (pass > 0) {
      options.tag = [pass](types::AnalysisResult& result,
                           const interfaces::ReflectionAnalyzerInterface&) {
        result.metadata["pass"] = pass;
        result.metadata["refined"] = true;
      };
    }
    co_await internal::run_analyzer_pass(context, analyzers, results, std::move(options));
  }
  co_return interfaces::ReflectionStrategyResult(std::move(results), name(),
                                                 Value{{"passes", max_passes_}});
}

}  // namespace korvel::runtime::reflection::strategies
