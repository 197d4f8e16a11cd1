// The one rule the tool, knowledge and memory analyzers share: an absent sub-context and an empty
// request list are informational findings; the counted results are one finding, and each lowers
// the score by the analyzer's weight.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "korvel/host/value.hpp"
#include "korvel/runtime/reflection/types/models.hpp"

namespace korvel::runtime::reflection::analyzers::internal {

struct ResourceTexts {
  const char* no_context = "";    // the sub-context is absent
  const char* no_requests = "";   // the request list is empty
  const char* count_suffix = "";  // follows the number of counted results, from a blank
  double weight = 0.0;            // the score lost per counted result
};

// The result without a sub-context: its one finding and no issue.
types::AnalysisResult absent_resource(std::string analyzer_name,
                                      const types::ReflectionContext& context,
                                      const ResourceTexts& texts);

// The result over a present sub-context of which `counted` results matched the analyzer's rule.
types::AnalysisResult resource_result(std::string analyzer_name,
                                      const types::ReflectionContext& context,
                                      const ResourceTexts& texts, bool no_requests,
                                      std::int64_t counted);

// How many results hold `key` unset: `missing_counts` says whether a map without it counts.
// Raises TypeError for a result that is not a map.
std::int64_t count_unset(const std::vector<Value>& results, const char* key, bool missing_counts);

}  // namespace korvel::runtime::reflection::analyzers::internal
