#include "korvel/runtime/reflection/interfaces/strategy.hpp"

#include <utility>

namespace korvel::runtime::reflection::interfaces {

ReflectionStrategyResult::ReflectionStrategyResult(
    std::vector<types::AnalysisResult> analysis_results, std::string strategy_name,
    host::Value metadata)
    : analysis_results(std::move(analysis_results)),
      strategy_name(std::move(strategy_name)),
      metadata(metadata.is_null() || (metadata.is_object() && metadata.empty())
                   ? host::Value::object()
                   : std::move(metadata)) {}

std::string ReflectionStrategyInterface::name() const { return {}; }

std::vector<types::ReflectionType> ReflectionStrategyInterface::supported_types() const {
  return {};
}

async::Task<ReflectionStrategyResult> ReflectionStrategyInterface::execute(
    const types::ReflectionContext& /*context*/, const Analyzers& /*analyzers*/) {
  co_return ReflectionStrategyResult({}, {});
}

}  // namespace korvel::runtime::reflection::interfaces
