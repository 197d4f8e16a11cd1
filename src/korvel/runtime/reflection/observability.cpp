#include "korvel/runtime/reflection/observability.hpp"

#include <algorithm>

namespace korvel::runtime::reflection {

void ReflectionObservability::on_reflection_started(const std::string& /*execution_id*/,
                                                    types::ReflectionType /*reflection_type*/) {
  ++active_;
  ++total_;
}

void ReflectionObservability::on_reflection_completed(const types::ReflectionResult& result) {
  active_ = std::max<std::int64_t>(0, active_ - 1);
  if (result.status == types::ReflectionStatus::COMPLETED) {
    ++success_;
  } else if (result.status == types::ReflectionStatus::FAILED) {
    ++failed_;
  }
}

void ReflectionObservability::on_reflection_abandoned(
    const std::string& /*execution_id*/) noexcept {
  active_ = std::max<std::int64_t>(0, active_ - 1);
}

host::Value ReflectionObservability::get_metrics() const {
  return host::Value{{"active_reflections", active_},
                     {"total_reflections", total_},
                     {"success_count", success_},
                     {"failed_count", failed_}};
}

void ReflectionObservability::reset() noexcept {
  active_ = 0;
  total_ = 0;
  success_ = 0;
  failed_ = 0;
}

}  // namespace korvel::runtime::reflection
