// Points in time, their ISO-8601 text, and the clocks the library reads.
//
// A `Timestamp` has microsecond precision and is either aware (UTC) or naive (no zone). Its text
// is what `datetime.isoformat()` writes and `datetime.fromisoformat()` reads. "Now" is always
// UTC; local time is never used. Durations are `double` milliseconds. Tests replace the clocks
// with `set_wall_clock` / `set_monotonic_clock`.
//
//   korvel::Timestamp started = korvel::now_utc();
//   double start_ms = korvel::monotonic_ms();
//   std::string created_at = started.isoformat();  // "2024-05-01T12:00:00.250000+00:00"
//   auto back = korvel::Timestamp::fromisoformat(created_at);
//   double elapsed_ms = korvel::monotonic_ms() - start_ms;
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "korvel/host/value.hpp"
#include "korvel/host/value_codec.hpp"

namespace korvel::host {

// A point in time with microsecond precision, from year 1 to year 9999, aware (UTC) or naive.
//
// Aware and naive values each have a total order; ordering an aware value against a naive one
// raises TypeError, while `==` between them is simply false (a naive value never equals an
// aware one). Operations that would leave the year range raise ValueError.
class Timestamp {
 public:
  // 1970-01-01T00:00:00+00:00.
  Timestamp() = default;

  // An aware (UTC) or naive value from calendar fields. Raises ValueError for a field out of
  // range ("month must be in 1..12", "day is out of range for month", ...).
  static Timestamp utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                       int microsecond = 0);
  static Timestamp naive(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int microsecond = 0);

  // The aware value `seconds` after the Unix epoch, rounded half-to-even to the microsecond.
  // Raises ValueError for NaN, infinities and results outside the year range.
  static Timestamp from_epoch_seconds(double seconds);
  // The aware value `microseconds` after the Unix epoch; ValueError outside the year range.
  static Timestamp from_epoch_us(std::int64_t microseconds);

  // Reads ISO-8601 text as `datetime.fromisoformat` does: "YYYY-MM-DD", "YYYYMMDD", ISO week
  // dates ("2020-W01-1"), any one character between date and time, times "HH[:MM[:SS[.f]]]" in
  // extended or basic form with a '.' or ',' fraction (digits past the sixth are dropped), and an
  // optional "Z" or "+HH[:MM[:SS[.ffffff]]]" offset. Text without an offset gives a naive value.
  // An offset other than zero is applied, so the result is the same instant in UTC (its
  // isoformat ends "+00:00"). Raises ValueError ("Invalid isoformat string: '...'", or the field
  // error) for anything else.
  static Timestamp fromisoformat(std::string_view text);

  // "YYYY-MM-DDTHH:MM:SS", then ".ffffff" when the microseconds are not zero, then "+00:00" when
  // aware — as `datetime.isoformat(sep)` writes it.
  std::string isoformat(char separator = 'T') const;

  bool is_aware() const noexcept { return aware_; }
  // The same calendar fields, now aware (UTC) or naive.
  Timestamp as_aware() const noexcept { return Timestamp(us_, true); }
  Timestamp as_naive() const noexcept { return Timestamp(us_, false); }

  int year() const;
  int month() const;
  int day() const;
  int hour() const;
  int minute() const;
  int second() const;
  int microsecond() const;

  // Time since the Unix epoch; a naive value is read as UTC.
  std::int64_t epoch_us() const noexcept { return us_; }
  double epoch_ms() const noexcept { return static_cast<double>(us_) / 1e3; }
  double epoch_seconds() const noexcept { return static_cast<double>(us_) / 1e6; }

  // This value moved by `ms` milliseconds (rounded half-to-even to the microsecond), keeping
  // its kind. Raises ValueError when the result leaves the year range or `ms` is not finite.
  Timestamp plus_ms(double ms) const;
  Timestamp minus_ms(double ms) const { return plus_ms(-ms); }
  // Milliseconds from `earlier` to this value (negative when `earlier` is later). Raises
  // TypeError "can't subtract offset-naive and offset-aware datetimes" when the kinds differ.
  double ms_since(const Timestamp& earlier) const;

  friend bool operator==(const Timestamp&, const Timestamp&) = default;
  // Raises TypeError "can't compare offset-naive and offset-aware datetimes" when the kinds
  // differ.
  friend std::strong_ordering operator<=>(const Timestamp& a, const Timestamp& b);

 private:
  Timestamp(std::int64_t us, bool aware) noexcept : us_(us), aware_(aware) {}
  static Timestamp from_fields(bool aware, int year, int month, int day, int hour, int minute,
                               int second, int microsecond);

  std::int64_t us_ = 0;  // microseconds since 1970-01-01T00:00:00 (UTC when aware)
  bool aware_ = true;
};

// The current time as an aware UTC value (truncated to the microsecond), from the wall clock
// set with `set_wall_clock`, else the system clock.
Timestamp now_utc();

// Milliseconds from an arbitrary fixed point, never going backwards: for measuring durations.
// Reads the clock set with `set_monotonic_clock`, else the system's steady clock.
double monotonic_ms();

// Replace the process-wide clocks, for tests; an empty function restores the system clock.
// Safe to call while other threads read the clocks.
void set_wall_clock(std::function<Timestamp()> clock);
void set_monotonic_clock(std::function<double()> clock);

// Records hold timestamps as their ISO text; the display form is the constructor call a reader
// would type: "datetime.datetime(2024, 5, 1, 12, 0, tzinfo=datetime.timezone.utc)".
template <>
struct ValueCodec<Timestamp> {
  static Value to_value(const Timestamp& t) { return t.isoformat(); }
  // Raises TypeError for a value that is not text, ValueError for text that is no ISO time.
  static Timestamp from_value(const Value& v);
  static std::string repr(const Timestamp& t);
};

}  // namespace korvel::host

template <>
struct std::hash<korvel::host::Timestamp> {
  std::size_t operator()(const korvel::host::Timestamp& t) const noexcept {
    return std::hash<std::int64_t>()(t.epoch_us()) ^ static_cast<std::size_t>(t.is_aware());
  }
};

namespace korvel {
using host::monotonic_ms;
using host::now_utc;
using host::Timestamp;
}  // namespace korvel
