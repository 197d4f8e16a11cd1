// The shape of a confidence assessor: one confidence number for a quality assessment.
//
//   class Fixed : public ConfidenceAssessorInterface {
//    public:
//     async::Task<double> assess(const types::QualityAssessment&,
//                                const types::EvaluationContext&) override {
//       co_return 0.5;
//     }
//   };
#pragma once

#include "korvel/async/task.hpp"
#include "korvel/runtime/evaluation/types/models.hpp"

namespace korvel::runtime::evaluation::interfaces {

class ConfidenceAssessorInterface {
 public:
  virtual ~ConfidenceAssessorInterface() = default;
  // The confidence in `quality_assessment` of the execution `context` describes; no range is
  // fixed. Both arguments must stay alive until the task ends: await it at once.
  virtual async::Task<double> assess(const types::QualityAssessment& quality_assessment,
                                     const types::EvaluationContext& context) = 0;
};

}  // namespace korvel::runtime::evaluation::interfaces
