#include "korvel/runtime/reflection/strategies/iterative.hpp"

#include <cstddef>
#include <utility>

#include "korvel/runtime/reflection/strategies/internal/analyzer_pass.hpp"

namespace korvel::runtime::reflection::strategies {

IterativeStrategy::IterativeStrategy(std::int64_t max_iterations, double quality_threshold)
    : max_iterations_(max_iterations), quality_threshold_(quality_threshold) {}

std::string IterativeStrategy::name() const { return "iterative"; }

std::vector<types::ReflectionType> IterativeStrategy::supported_types() const {
  return internal::every_reflection_type();
}

async::Task<interfaces::ReflectionStrategyResult> IterativeStrategy::execute(
    const types::ReflectionContext& context, const interfaces::Analyzers& analyzers) {
  std::vector<types::AnalysisResult> results;
  for (std::int64_t iteration = 0; iteration < max_iterations_; ++iteration) {
    const std::size_t first = results.size();
    co_await internal::run_analyzer_pass(
        context, analyzers, results,
        {.tag = [iteration](types::AnalysisResult& result,
                            const interfaces::ReflectionAnalyzerInterface&) {
          result.metadata["iteration"] = iteration;
        }});
    // Only this iteration's scores count, summed in list order.
    double sum = 0.0;
    for (std::size_t i = first; i < results.size(); ++i) sum += results[i].score;
    const std::size_t count = results.size() - first;
    const double mean = count == 0 ? 0.0 : sum / static_cast<double>(count);
    if (mean >= quality_threshold_) break;
  }
  co_return interfaces::ReflectionStrategyResult(
      std::move(results), name(),
      Value{{"max_iterations", max_iterations_}, {"quality_threshold", quality_threshold_}});
}

}  // namespace korvel::runtime::reflection::strategies
