#include "korvel/runtime/evaluation/interfaces/interfaces.hpp"

#include <array>

namespace korvel::runtime::evaluation::interfaces {

std::span<const std::string_view> public_names() {
  static constexpr std::array<std::string_view, 6> names{
      "ConfidenceAssessorInterface",      "EvaluatorInterface",         "MetricInterface",
      "RecommendationGeneratorInterface", "EvaluationRuntimeInterface", "ScorerInterface",
  };
  return names;
}

}  // namespace korvel::runtime::evaluation::interfaces
