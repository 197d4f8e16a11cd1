#include "korvel/runtime/reflection/interfaces/confidence_calculator.hpp"

namespace korvel::runtime::reflection::interfaces {

async::Task<double> ConfidenceCalculatorInterface::calculate(
    const std::vector<types::AnalysisResult>& /*analysis_results*/,
    const std::vector<types::ReflectionIssue>& /*issues*/,
    const types::ReflectionContext& /*context*/) {
  co_return 0.0;
}

}  // namespace korvel::runtime::reflection::interfaces
