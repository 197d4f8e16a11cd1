// The in-memory result history: every stored result by evaluation id, and each execution's
// results in the order of the `store` calls (an id stored twice is listed twice, each time as
// the record held under it now). It hands out the very records it was given, never evicts, and
// only `clear` empties it.
//
//   InMemoryEvaluationHistoryManager results;
//   auto result = std::make_shared<types::EvaluationResult>(
//       types::EvaluationResult{.evaluation_id = "e-1", .execution_id = "run-1"});
//   results.store(result);
//   results.get("e-1");  // that very record
//   results.list_by_execution("run-1", std::nullopt, 100);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvel/host/ordered_map.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/runtime/evaluation/history/storage.hpp"

namespace korvel::runtime::evaluation::history {

class InMemoryEvaluationHistoryManager : public EvaluationHistoryStorage {
 public:
  // Raises TypeError "result must not be null" for a null result.
  void store(types::EvaluationResultPtr result) override;
  types::EvaluationResultPtr get(const std::string& evaluation_id) const override;
  void clear() override;

 protected:
  std::vector<types::EvaluationResultPtr> do_list_by_execution(
      const std::string& execution_id, std::optional<types::EvaluationType> evaluation_type,
      std::int64_t limit) const override;

 private:
  host::OrderedMap<std::string, types::EvaluationResultPtr> history_;
  // Each execution's store calls as pointers to the entries of `history_`, which never move
  // while held, so a listing looks nothing up and sees a later store under the same id.
  host::TextHashMap<std::vector<const types::EvaluationResultPtr*>> by_execution_;
};

}  // namespace korvel::runtime::evaluation::history
