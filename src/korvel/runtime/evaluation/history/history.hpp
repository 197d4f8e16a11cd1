// The result history in one include, and the ordered list of the public names this package
// offers.
//
//   InMemoryEvaluationHistoryManager results;
//   public_names();  // "InMemoryEvaluationHistoryManager", "EvaluationHistoryStorage"
#pragma once

#include <span>
#include <string_view>

#include "korvel/runtime/evaluation/history/manager.hpp"  // IWYU pragma: export
#include "korvel/runtime/evaluation/history/storage.hpp"  // IWYU pragma: export

namespace korvel::runtime::evaluation::history {

std::span<const std::string_view> public_names();

}  // namespace korvel::runtime::evaluation::history
