// The shape of a metric: one number computed from an `EvaluationContext`.
//
//   class Success : public MetricInterface {
//    public:
//     std::string name() const override { return "success"; }
//     async::Task<double> calculate(const types::EvaluationContext& context) override {
//       co_return context.execution_result.success ? 1.0 : 0.0;
//     }
//   };
#pragma once

#include <string>

#include "korvel/async/task.hpp"
#include "korvel/runtime/evaluation/types/models.hpp"

namespace korvel::runtime::evaluation::interfaces {

class MetricInterface {
 public:
  virtual ~MetricInterface() = default;
  // The metric's name.
  virtual std::string name() const = 0;
  // The metric's value for the execution `context` describes; no range is fixed. `context` must
  // stay alive until the task ends: await it at once.
  virtual async::Task<double> calculate(const types::EvaluationContext& context) = 0;
};

}  // namespace korvel::runtime::evaluation::interfaces
