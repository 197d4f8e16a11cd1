#include "korvel/runtime/reflection/strategies/single_pass.hpp"

#include <utility>

#include "korvel/runtime/reflection/strategies/internal/analyzer_pass.hpp"

namespace korvel::runtime::reflection::strategies {

std::string SinglePassStrategy::name() const { return "single_pass"; }

std::vector<types::ReflectionType> SinglePassStrategy::supported_types() const {
  return internal::every_reflection_type();
}

async::Task<interfaces::ReflectionStrategyResult> SinglePassStrategy::execute(
    const types::ReflectionContext& context, const interfaces::Analyzers& analyzers) {
  std::vector<types::AnalysisResult> results;
  results.reserve(analyzers.size());
  co_await internal::run_analyzer_pass(context, analyzers, results);
  co_return interfaces::ReflectionStrategyResult(std::move(results), name());
}

}  // namespace korvel::runtime::reflection::strategies
