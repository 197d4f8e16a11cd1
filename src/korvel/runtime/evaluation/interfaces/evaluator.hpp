// The shape of an evaluator: judges one execution, described by an `EvaluationContext`, and
// answers its scores.
//
//   class AlwaysGood : public EvaluatorInterface {
//    public:
//     std::string name() const override { return "always_good"; }
//     std::vector<types::EvaluationType> supported_types() const override {
//       return {types::EvaluationType::RESPONSE};
//     }
//     async::Task<std::vector<types::EvaluationScore>> evaluate(
//         const types::EvaluationContext&) override {
//       co_return std::vector<types::EvaluationScore>{{.metric_name = "good", .score = 1.0}};
//     }
//   };
#pragma once

#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/runtime/evaluation/types/models.hpp"

namespace korvel::runtime::evaluation::interfaces {

class EvaluatorInterface {
 public:
  virtual ~EvaluatorInterface() = default;
  // The evaluator's name, under which registries keep it.
  virtual std::string name() const = 0;
  // The evaluation types this evaluator judges; a new list on every call. Callers test a
  // context's `evaluation_type` against it before running the evaluator.
  virtual std::vector<types::EvaluationType> supported_types() const = 0;
  // The scores for the execution `context` describes; how many and which is the evaluator's own
  // choice. `context` must stay alive until the task ends: await it at once.
  virtual async::Task<std::vector<types::EvaluationScore>> evaluate(
      const types::EvaluationContext& context) = 0;
};

}  // namespace korvel::runtime::evaluation::interfaces
