#include "korvel/runtime/reflection/interfaces/analyzer.hpp"

namespace korvel::runtime::reflection::interfaces {

std::string ReflectionAnalyzerInterface::name() const { return {}; }

std::vector<types::ReflectionType> ReflectionAnalyzerInterface::supported_types() const {
  return {};
}

async::Task<types::AnalysisResult> ReflectionAnalyzerInterface::analyze(
    const types::ReflectionContext& /*context*/) {
  co_return types::AnalysisResult{};
}

}  // namespace korvel::runtime::reflection::interfaces
