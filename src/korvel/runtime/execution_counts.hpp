// A count per execution id of something done for that execution: how evaluation and reflection
// keep their per-execution budgets. Ids are taken exactly as given.
//
//   execution::ExecutionCounts counts;
//   counts.record("run-1");
//   counts.count("run-1");  // 1
//   counts.reset();          // every count forgotten
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "korvel/host/text_hash.hpp"

namespace korvel::runtime::execution {

class ExecutionCounts {
 public:
  // One more for `execution_id`.
  void record(const std::string& execution_id) { ++counts_[execution_id]; }

  // The number recorded for `execution_id`; 0 when none.
  std::int64_t count(const std::string& execution_id) const {
    const auto found = counts_.find(execution_id);
    return found == counts_.end() ? 0 : found->second;
  }

  // Forgets the count of `execution_id` (an unknown id is passed over), or every count when it is
  // absent.
  void reset(const std::optional<std::string>& execution_id = std::nullopt) {
    if (execution_id) {
      counts_.erase(*execution_id);
    } else {
      counts_.clear();
    }
  }

 private:
  host::TextHashMap<std::int64_t> counts_;
};

}  // namespace korvel::runtime::execution
