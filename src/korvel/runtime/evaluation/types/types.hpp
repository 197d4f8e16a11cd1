// The evaluation vocabulary in one include: its enumerations, error family and records, and the
// ordered list of the public names this package offers.
//
//   EvaluationScore score{.metric_name = "faithfulness", .score = 0.9};
//   public_names().front();  // "EscalationPolicy"
#pragma once

#include <span>
#include <string_view>

#include "korvel/runtime/evaluation/types/enums.hpp"   // IWYU pragma: export
#include "korvel/runtime/evaluation/types/errors.hpp"  // IWYU pragma: export
#include "korvel/runtime/evaluation/types/models.hpp"  // IWYU pragma: export

namespace korvel::runtime::evaluation::types {

// The public names of this package, in their fixed order: the eight enumerations, the eight
// errors, then the twenty-one records.
std::span<const std::string_view> public_names();

}  // namespace korvel::runtime::evaluation::types
