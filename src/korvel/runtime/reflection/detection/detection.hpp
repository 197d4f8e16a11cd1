// Issue detection in one include: analysis results turned into graded, ordered issues, and
// issues into improvement proposals.
//
//   #include "korvel/runtime/reflection/detection/detection.hpp"
//   namespace rd = korvel::runtime::reflection::detection;
//   rd::InMemoryIssueDetector detector;
//   rd::public_names().size();   // 2
#pragma once

#include <string_view>
#include <vector>

#include "korvel/runtime/reflection/detection/improvement_generator.hpp"
#include "korvel/runtime/reflection/detection/issue_detector.hpp"

namespace korvel::runtime::reflection::detection {

// The package's class names, alphabetical.
const std::vector<std::string_view>& public_names();

}  // namespace korvel::runtime::reflection::detection
