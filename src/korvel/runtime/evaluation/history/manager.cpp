#include "korvel/runtime/evaluation/history/manager.hpp"

#include "korvel/host/errors.hpp"
#include "korvel/host/internal/take_prefix.hpp"

namespace korvel::runtime::evaluation::history {

void InMemoryEvaluationHistoryManager::store(types::EvaluationResultPtr result) {
  if (!result) throw TypeError("result must not be null");
  types::EvaluationResultPtr& slot = history_[result->evaluation_id];
  by_execution_[result->execution_id].push_back(&slot);
  slot = std::move(result);
}

types::EvaluationResultPtr InMemoryEvaluationHistoryManager::get(
    const std::string& evaluation_id) const {
  const types::EvaluationResultPtr* held = history_.get(evaluation_id);
  return held == nullptr ? nullptr : *held;
}

std::vector<types::EvaluationResultPtr> InMemoryEvaluationHistoryManager::do_list_by_execution(
    const std::string& execution_id, std::optional<types::EvaluationType> evaluation_type,
    std::int64_t limit) const {
  std::vector<types::EvaluationResultPtr> listed;
  const auto found = by_execution_.find(execution_id);
  if (found == by_execution_.end()) return listed;
  const auto& entries = found->second;
  // A non-negative limit stops the walk early; a negative one needs the whole count first.
  const std::size_t wanted =
      limit >= 0 ? host::internal::prefix_length(entries.size(), limit) : entries.size();
  listed.reserve(wanted);
  for (const types::EvaluationResultPtr* entry : entries) {
    if (listed.size() == wanted) break;
    if (evaluation_type && (*entry)->evaluation_type != *evaluation_type) continue;
    listed.push_back(*entry);
  }
  if (limit < 0) listed.resize(host::internal::prefix_length(listed.size(), limit));
  return listed;
}

void InMemoryEvaluationHistoryManager::clear() {
  // The listings point into the history: drop them first.
  by_execution_.clear();
  history_.clear();
}

}  // namespace korvel::runtime::evaluation::history
