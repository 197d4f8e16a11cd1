// The contract of a result history: finished evaluation results found by evaluation id and
// listed per execution in store order.
//
//   void keep(EvaluationHistoryStorage& history, types::EvaluationResultPtr result) {
//     history.store(std::move(result));
//     auto responses = history.list_by_execution("run-1", types::EvaluationType::RESPONSE, 10);
//   }
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvel/runtime/evaluation/types/models.hpp"

namespace korvel::runtime::evaluation::history {

class EvaluationHistoryStorage {
 public:
  virtual ~EvaluationHistoryStorage() = default;

  // Keeps `result` under its `evaluation_id` (replacing an earlier one) and lists it under its
  // `execution_id`.
  virtual void store(types::EvaluationResultPtr result) = 0;

  // The result held under `evaluation_id`; null when none.
  virtual types::EvaluationResultPtr get(const std::string& evaluation_id) const = 0;

  // The results of `execution_id` in store order, only those of `evaluation_type` when given,
  // cut to the first `limit` after the filter (0 gives none, -n all but the last n).
  std::vector<types::EvaluationResultPtr> list_by_execution(
      const std::string& execution_id,
      std::optional<types::EvaluationType> evaluation_type = std::nullopt,
      std::int64_t limit = 100) const {
    return do_list_by_execution(execution_id, evaluation_type, limit);
  }

  // Forgets every result.
  virtual void clear() = 0;

 protected:
  virtual std::vector<types::EvaluationResultPtr> do_list_by_execution(
      const std::string& execution_id, std::optional<types::EvaluationType> evaluation_type,
      std::int64_t limit) const = 0;
};

}  // namespace korvel::runtime::evaluation::history
