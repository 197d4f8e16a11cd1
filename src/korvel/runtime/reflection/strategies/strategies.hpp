// The reflection strategies in one include, with the list of the names the package offers.
//
//   #include "korvel/runtime/reflection/strategies/strategies.hpp"
//   namespace rs = korvel::runtime::reflection::strategies;
//   auto strategy = std::make_shared<rs::SinglePassStrategy>();  // registered under its name
//   rs::public_names();  // {"AIAssistedStrategy", "IterativeStrategy", ..., "SinglePassStrategy"}
#pragma once

#include <string_view>
#include <vector>

#include "korvel/runtime/reflection/strategies/ai_assisted.hpp"
#include "korvel/runtime/reflection/strategies/iterative.hpp"
#include "korvel/runtime/reflection/strategies/multi_pass.hpp"
#include "korvel/runtime/reflection/strategies/rule_based.hpp"
#include "korvel/runtime/reflection/strategies/selective.hpp"
#include "korvel/runtime/reflection/strategies/single_pass.hpp"

namespace korvel::runtime::reflection::strategies {

// The strategy class names, alphabetical.
const std::vector<std::string_view>& public_names();

}  // namespace korvel::runtime::reflection::strategies
