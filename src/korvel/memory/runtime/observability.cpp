#include "korvel/memory/runtime/observability.hpp"

namespace korvel::memory {

void MemoryObservability::record_operation(std::string operation,
                                           const MemoryOperationResult& result) {
  records_.push_back({.operation = std::move(operation),
                      .success = result.success,
                      .memory_id = result.memory_id,
                      .error = result.error});
}

Value MemoryObservability::get_stats(const std::optional<std::string>& operation) const {
  const bool every = !operation || operation->empty();
  std::int64_t total = 0;
  std::int64_t success = 0;
  for (const auto& record : records_) {
    if (!every && record.operation != *operation) continue;
    ++total;
    if (record.success) ++success;
  }
  return Value{{"total", total}, {"success", success}, {"failure", total - success}};
}

}  // namespace korvel::memory
