// IANA time zones read from the system's compiled time-zone files (TZif, under
// /usr/share/zoneinfo).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/host/errors.hpp"
#include "korvel/tools/builtin/internal/posix_zone_rule.hpp"

namespace korvel::tools::builtin::internal {

// No zone has that key, or the key is not a well-formed zone key.
KORVEL_DECLARE_ERROR(UnknownTimeZone, LookupError);

class TimeZone {
 public:
  // The zone `key` ("Asia/Jakarta", "UTC"). The key is checked before any file is opened: empty,
  // absolute, with "." or ".." parts, or with characters outside letters, digits and "_+-/"
  // raises UnknownTimeZone; so does a key without a readable TZif file.
  static TimeZone load(std::string_view key);

  // Seconds east of UTC at `epoch_seconds`. Past the file's last transition the file's closing
  // rule decides (daylight time in 2040 included); a file without one keeps its last offset.
  std::int32_t offset_at(std::int64_t epoch_seconds) const;

 private:
  std::vector<std::int64_t> transitions_;
  std::vector<std::uint8_t> transition_types_;
  std::vector<std::int32_t> type_offsets_;
  std::int32_t initial_offset_ = 0;
  std::optional<PosixZoneRule> rule_;
};

}  // namespace korvel::tools::builtin::internal
