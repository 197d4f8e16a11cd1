// The rule a TZif file of version 2 or later ends with: a TZ text such as
// "CET-1CEST,M3.5.0,M10.5.0/3" that gives the zone's offset for every instant after the file's
// last transition.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvel::tools::builtin::internal {

class PosixZoneRule {
 public:
  // The rule written in `text`; absent when the text is empty or not a rule this reader knows
  // (the caller then keeps the last listed offset).
  static std::optional<PosixZoneRule> parse(std::string_view text);

  // Seconds east of UTC at `epoch_seconds`.
  std::int32_t offset_at(std::int64_t epoch_seconds) const;

  // One end of daylight time within a year: a day ('J' Julian 1..365 without Feb 29, 'N' day
  // 0..365 counting Feb 29, 'M' month/week/weekday) and the local time of day it happens at.
  struct Change {
    char kind = 'M';
    int month = 0, week = 0, day = 0;  // day: weekday 0..6 for 'M', else the day number
    std::int32_t seconds = 2 * 3600;   // may be negative or past a day
  };

 private:
  std::int32_t standard_ = 0;  // seconds east of UTC
  std::optional<std::int32_t> daylight_;
  Change start_, end_;
};

}  // namespace korvel::tools::builtin::internal
