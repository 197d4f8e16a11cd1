// The six in-memory registries of reflection in one include: analyzers, confidence calculators,
// improvement generators, issue detectors and strategies by name, and finished results by id.
//
//   #include "korvel/runtime/reflection/registry/registry.hpp"
//   namespace rr = korvel::runtime::reflection::registry;
//   rr::InMemoryStrategyRegistry strategies;
//   rr::public_names().size();   // 6
#pragma once

#include <string_view>
#include <vector>

#include "korvel/runtime/reflection/registry/analyzer_registry.hpp"
#include "korvel/runtime/reflection/registry/confidence_calculator_registry.hpp"
#include "korvel/runtime/reflection/registry/improvement_generator_registry.hpp"
#include "korvel/runtime/reflection/registry/issue_detector_registry.hpp"
#include "korvel/runtime/reflection/registry/reflection_registry.hpp"
#include "korvel/runtime/reflection/registry/strategy_registry.hpp"

namespace korvel::runtime::reflection::registry {

// The six registry names, alphabetical.
const std::vector<std::string_view>& public_names();

}  // namespace korvel::runtime::reflection::registry
