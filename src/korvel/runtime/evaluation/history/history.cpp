#include "korvel/runtime/evaluation/history/history.hpp"

#include <array>

namespace korvel::runtime::evaluation::history {

std::span<const std::string_view> public_names() {
  static constexpr std::array<std::string_view, 2> names{"InMemoryEvaluationHistoryManager",
                                                         "EvaluationHistoryStorage"};
  return names;
}

}  // namespace korvel::runtime::evaluation::history
