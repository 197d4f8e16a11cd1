// The filters of `query` that a backend applies to records it has read: time window and types.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "korvel/host/errors.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/memory/backend/contract.hpp"
#include "korvel/memory/backend/temporal_bound.hpp"
#include "korvel/memory/clock.hpp"

namespace korvel::memory::backend::internal {

// The earliest creation time a `within_days` window keeps, counted back from `now`.
struct DaysWindow {
  std::optional<host::Timestamp> cutoff;  // absent: no limit
  bool admits_none = false;               // the window starts after the latest time there is
};

// No window for an absent or 0 `within_days`, nor for one reaching back before the earliest
// time (it keeps every record); a negative one starts in the future.
inline DaysWindow days_window(const host::Timestamp& now, std::optional<std::int64_t> within_days) {
  if (!within_days || *within_days == 0) return {};
  try {
    return {.cutoff = now.minus_ms(static_cast<double>(*within_days) * 86'400'000.0)};
  } catch (const ValueError&) {
    // Past either end of the calendar.
    return {.admits_none = *within_days < 0};
  }
}

// The time filters of a query, read once when it starts; every limit is inclusive.
struct TimeWindow {
  std::optional<host::Timestamp> lower;  // the later of `after` and the `within_days` cutoff
  std::optional<host::Timestamp> upper;
  bool admits_none = false;

  explicit TimeWindow(const QueryOptions& options) {
    if (options.after && !options.after->empty()) lower = parse_temporal_bound(*options.after);
    if (options.before && !options.before->empty()) upper = parse_temporal_bound(*options.before);
    const DaysWindow days = days_window(memory_now(), options.within_days);
    admits_none = days.admits_none;
    if (days.cutoff && (!lower || *lower < *days.cutoff)) lower = days.cutoff;
  }

  bool admits(const host::Timestamp& created) const {
    if (admits_none) return false;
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
