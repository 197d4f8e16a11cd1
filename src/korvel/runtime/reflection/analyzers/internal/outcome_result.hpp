// The result shape of the outcome analyzers, where every finding is a problem: the issue count
// is the number of findings and the score a function of that count.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvel/runtime/reflection/types/models.hpp"

namespace korvel::runtime::reflection::analyzers::internal {

types::AnalysisResult outcome_result(std::string analyzer_name,
                                     const types::ReflectionContext& context,
                                     std::vector<std::string> findings,
                                     double (*score_of)(std::int64_t count));

// 1.0 lowered by 0.3 per finding, without a lower bound.
double lowered_by_three_tenths(std::int64_t count);

}  // namespace korvel::runtime::reflection::analyzers::internal
