// The contract of a confidence calculator: the change of confidence a reflection suggests.
//
//   namespace rt = korvel::runtime::reflection::types;
//   class Unchanged : public ConfidenceCalculatorInterface {
//    public:
//     korvel::async::Task<double> calculate(const std::vector<rt::AnalysisResult>&,
//                                           const std::vector<rt::ReflectionIssue>&,
//                                           const rt::ReflectionContext&) override {
//       co_return 0.0;
//     }
//   };
#pragma once

#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/runtime/reflection/types/models.hpp"

namespace korvel::runtime::reflection::interfaces {

// The operation is abstract; its default body answers 0.0.
class ConfidenceCalculatorInterface {
 public:
  virtual ~ConfidenceCalculatorInterface() = default;
  // The confidence adjustment for the run. The caller keeps the arguments alive until the task
  // ends.
  virtual async::Task<double> calculate(const std::vector<types::AnalysisResult>& analysis_results,
                                        const std::vector<types::ReflectionIssue>& issues,
                                        const types::ReflectionContext& context) = 0;
};

}  // namespace korvel::runtime::reflection::interfaces
