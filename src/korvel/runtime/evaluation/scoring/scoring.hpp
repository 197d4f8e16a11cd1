// The score aggregators in one include: weighted products, the weighted mean of normalized
// scores, and a composite of the weighted and the plain mean.
//
//   scoring::CompositeScorer composite;
//   scoring::public_names().size();  // 3
#pragma once

#include <span>
#include <string_view>

#include "korvel/runtime/evaluation/scoring/composite.hpp"       // IWYU pragma: export
#include "korvel/runtime/evaluation/scoring/multi_criteria.hpp"  // IWYU pragma: export
#include "korvel/runtime/evaluation/scoring/weighted.hpp"        // IWYU pragma: export

namespace korvel::runtime::evaluation::scoring {

// The three scorer class names, alphabetical.
std::span<const std::string_view> public_names();

}  // namespace korvel::runtime::evaluation::scoring
