// The written contracts of the reflection components in one include: analyzers, strategies,
// issue detectors, improvement generators, confidence calculators and the facade.
//
//   #include "korvel/runtime/reflection/interfaces/interfaces.hpp"
//   namespace ri = korvel::runtime::reflection::interfaces;
//   ri::Analyzers analyzers;          // what a strategy runs
//   ri::public_names().size();        // 6
#pragma once

#include <string_view>
#include <vector>

#include "korvel/runtime/reflection/interfaces/analyzer.hpp"
#include "korvel/runtime/reflection/interfaces/confidence_calculator.hpp"
#include "korvel/runtime/reflection/interfaces/improvement_generator.hpp"
#include "korvel/runtime/reflection/interfaces/issue_detector.hpp"
#include "korvel/runtime/reflection/interfaces/runtime.hpp"
#include "korvel/runtime/reflection/interfaces/strategy.hpp"

namespace korvel::runtime::reflection::interfaces {

// The six interface names, alphabetical (the strategy result holder is not among them).
const std::vector<std::string_view>& public_names();

}  // namespace korvel::runtime::reflection::interfaces
