// The bounds of the process-wide cache behind `evaluate_condition`, and what it holds now, so
// that its bound can be checked from outside.
#pragma once

#include <cstddef>

namespace korvel::organization::policy::internal {

// At most this many bytes of condition texts and their compiled forms are kept in all ...
inline constexpr std::size_t CONDITION_CACHE_MAX_BYTES = std::size_t{4} << 20;
// ... and a condition whose own share would exceed this is never kept.
inline constexpr std::size_t CONDITION_CACHE_MAX_ENTRY_BYTES = CONDITION_CACHE_MAX_BYTES / 16;

struct ConditionCacheUsage {
  std::size_t entries = 0;
  std::size_t bytes = 0;
};

ConditionCacheUsage condition_cache_usage();

}  // namespace korvel::organization::policy::internal
