// The filters of `query` that a backend applies to records it has read: time window and types.
#pragma once

#include <algorithm>
#include <optional>
#include <vector>

#include "korvel/host/timestamp.hpp"
#include "korvel/memory/backend/contract.hpp"
#include "korvel/memory/backend/temporal_bound.hpp"
#include "korvel/memory/clock.hpp"

namespace korvel::memory::backend::internal {

// The time filters of a query, read once when it starts; every limit is inclusive.
struct TimeWindow {
  std::optional<host::Timestamp> lower;  // the later of `after` and the `within_days` cutoff
  std::optional<host::Timestamp> upper;

  explicit TimeWindow(const QueryOptions& options) {
    if (options.after && !options.after->empty()) lower = parse_temporal_bound(*options.after);
    if (options.before && !options.before->empty()) upper = parse_temporal_bound(*options.before);
    if (options.within_days && *options.within_days != 0) {
      const auto cutoff =
          memory_now().minus_ms(static_cast<double>(*options.within_days) * 86'400'000.0);
      if (!lower || *lower < cutoff) lower = cutoff;
    }
  }

  bool admits(const host::Timestamp& created) const {
    const auto at = utc_instant(created);
    if (lower && at < utc_instant(*lower)) return false;
    if (upper && at > utc_instant(*upper)) return false;
    return true;
  }
};

// True when `types` is empty or holds the record's type.
inline bool of_type(const MemoryRecord& record, const std::vector<MemoryType>& types) {
  return types.empty() || std::find(types.begin(), types.end(), record.memory_type) != types.end();
}

}  // namespace korvel::memory::backend::internal
