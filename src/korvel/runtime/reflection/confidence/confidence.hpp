// Confidence adjustment in one include.
//
//   #include "korvel/runtime/reflection/confidence/confidence.hpp"
//   namespace rc = korvel::runtime::reflection::confidence;
//   rc::InMemoryConfidenceCalculator calculator;
//   rc::public_names().size();   // 1
#pragma once

#include <string_view>
#include <vector>

#include "korvel/runtime/reflection/confidence/calculator.hpp"

namespace korvel::runtime::reflection::confidence {

// The package's class names.
const std::vector<std::string_view>& public_names();

}  // namespace korvel::runtime::reflection::confidence
