// The shape of the evaluation facade: evaluates a request at once or as a stream of progress
// chunks, and looks stored results up. Lookups are synchronous.
//
//   async::Task<void> review(EvaluationRuntimeInterface& facade) {
//     types::EvaluationResultPtr result = co_await facade.evaluate({.execution_id = "run-1"});
//     auto chunks = facade.evaluate_stream({.execution_id = "run-1"});
//     while (auto chunk = co_await chunks.next()) {
//       if (chunk->event_type == "completed") break;
//     }
//     auto recent = facade.list_evaluations({.execution_id = "run-1", .limit = 10});
//   }
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/generator.hpp"
#include "korvel/async/task.hpp"
#include "korvel/runtime/evaluation/types/models.hpp"

namespace korvel::runtime::evaluation::interfaces {

// Restrictions of `list_evaluations`: none by default, and at most 100 results.
struct ListEvaluationsOptions {
  std::optional<std::string> execution_id{};
  // An `EvaluationType` text value ("response"); empty text is no restriction.
  std::optional<std::string> evaluation_type{};
  // Cut as a list prefix: 0 gives none, -n all but the last n.
  std::int64_t limit = 100;
};

class EvaluationRuntimeInterface {
 public:
  virtual ~EvaluationRuntimeInterface() = default;

  // Evaluates the execution `request` describes and answers the whole result.
  virtual async::Task<types::EvaluationResultPtr> evaluate(types::EvaluationRequest request) = 0;

  // Evaluates `request`, handing its chunks over one by one as they are produced; nothing runs
  // before the first `next()`.
  virtual async::Generator<types::EvaluationChunk> evaluate_stream(
      types::EvaluationRequest request) = 0;

  // The stored result of `evaluation_id`; null when none has it.
  virtual types::EvaluationResultPtr get_evaluation(const std::string& evaluation_id) const = 0;

  // The stored results, restricted as `options` says.
  std::vector<types::EvaluationResultPtr> list_evaluations(
      const ListEvaluationsOptions& options = {}) const {
    return do_list_evaluations(options);
  }

 protected:
  virtual std::vector<types::EvaluationResultPtr> do_list_evaluations(
      const ListEvaluationsOptions& options) const = 0;
};

}  // namespace korvel::runtime::evaluation::interfaces
