#include "korvel/runtime/evaluation/scoring/scoring.hpp"

#include <array>

namespace korvel::runtime::evaluation::scoring {

std::span<const std::string_view> public_names() {
  static constexpr std::array<std::string_view, 3> names{"CompositeScorer", "MultiCriteriaScorer",
                                                         "WeightedScorer"};
  return names;
}

}  // namespace korvel::runtime::evaluation::scoring
