// The contract of an issue detector: analysis results turned into issues.
//
//   namespace rt = korvel::runtime::reflection::types;
//   class NoIssues : public IssueDetectorInterface {
//    public:
//     korvel::async::Task<std::vector<rt::ReflectionIssue>> detect(
//         const std::vector<rt::AnalysisResult>&, const rt::ReflectionContext&) override {
//       co_return std::vector<rt::ReflectionIssue>{};
//     }
//   };
#pragma once

#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/runtime/reflection/types/models.hpp"

namespace korvel::runtime::reflection::interfaces {

// The operation is abstract; its default body answers no issues.
class IssueDetectorInterface {
 public:
  virtual ~IssueDetectorInterface() = default;
  // The issues found in `analysis_results`. The caller keeps both arguments alive until the task
  // ends.
  virtual async::Task<std::vector<types::ReflectionIssue>> detect(
      const std::vector<types::AnalysisResult>& analysis_results,
      const types::ReflectionContext& context) = 0;
};

}  // namespace korvel::runtime::reflection::interfaces
