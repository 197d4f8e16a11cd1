// The reflection counters, for monitoring: running, started, succeeded and failed reflections.
// Four integers in memory; nothing is exported, logged or timed.
//
//   namespace rt = korvel::runtime::reflection::types;
//   ReflectionObservability counters;
//   counters.on_reflection_started("run-7", rt::ReflectionType::SELF);
//   counters.on_reflection_completed(rt::ReflectionResult{.status =
//   rt::ReflectionStatus::COMPLETED}); counters.get_metrics();
//   // {"active_reflections": 0, "total_reflections": 1, "success_count": 1, "failed_count": 0}
#pragma once

#include <cstdint>
#include <string>

#include "korvel/host/value.hpp"
#include "korvel/runtime/reflection/types/models.hpp"

namespace korvel::runtime::reflection {

class ReflectionObservability {
 public:
  // One more reflection running and started; the arguments are not kept.
  void on_reflection_started(const std::string& execution_id,
                             types::ReflectionType reflection_type);

  // One fewer running (never below 0); a COMPLETED result counts as a success, a FAILED one as a
  // failure, any other status as neither.
  void on_reflection_completed(const types::ReflectionResult& result);

  // One fewer running (never below 0), counted as neither success nor failure: a reflection
  // whose caller cancelled it before it finished. The argument is not kept.
  void on_reflection_abandoned(const std::string& execution_id) noexcept;

  // A snapshot: {"active_reflections", "total_reflections", "success_count", "failed_count"}.
  host::Value get_metrics() const;

  // Every counter back to 0.
  void reset() noexcept;

 private:
  std::int64_t active_ = 0;
  std::int64_t total_ = 0;
  std::int64_t success_ = 0;
  std::int64_t failed_ = 0;
};

}  // namespace korvel::runtime::reflection
