// The five evaluation strategies in one include, and the names this package offers.
//
//   RuleBasedStrategy rule_based;
//   public_names();  // "AIAssistedStrategy", ..., "RuleBasedStrategy"
#pragma once

#include <span>
#include <string_view>

#include "korvel/runtime/evaluation/strategies/ai_assisted.hpp"    // IWYU pragma: export
#include "korvel/runtime/evaluation/strategies/composite.hpp"      // IWYU pragma: export
#include "korvel/runtime/evaluation/strategies/human_in_loop.hpp"  // IWYU pragma: export
#include "korvel/runtime/evaluation/strategies/metric_based.hpp"   // IWYU pragma: export
#include "korvel/runtime/evaluation/strategies/rule_based.hpp"     // IWYU pragma: export

namespace korvel::runtime::evaluation::strategies {

std::span<const std::string_view> public_names();

}  // namespace korvel::runtime::evaluation::strategies
