// The time filters of a memory query (`after`, `before`, `within_days`) as one window of
// `created_at` instants, read once when the query starts; both limits are inclusive.
#pragma once

#include <optional>

#include "korvel/host/timestamp.hpp"
#include "korvel/memory/backend/contract.hpp"
#include "korvel/memory/backend/temporal_bound.hpp"
#include "korvel/memory/clock.hpp"

namespace korvel::memory::backend::internal {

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

}  // namespace korvel::memory::backend::internal
