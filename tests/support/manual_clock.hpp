// Clocks the test moves by hand, each installed for the lifetime of the object.
#pragma once

#include "korvel/host/timestamp.hpp"

namespace korvel::test_support {

// The monotonic clock read by `host::monotonic_ms`.
class ManualMonotonicClock {
 public:
  explicit ManualMonotonicClock(double start_ms = 1000.0) : now_ms_(start_ms) {
    host::set_monotonic_clock([this] { return now_ms_; });
  }
  ~ManualMonotonicClock() { host::set_monotonic_clock({}); }
  ManualMonotonicClock(const ManualMonotonicClock&) = delete;
  ManualMonotonicClock& operator=(const ManualMonotonicClock&) = delete;

  void advance_ms(double ms) { now_ms_ += ms; }

 private:
  double now_ms_;
};

// The wall clock read by `host::now_utc`.
class ManualWallClock {
 public:
  explicit ManualWallClock(host::Timestamp start = host::Timestamp::utc(2024, 5, 1, 12))
      : now_(start) {
    host::set_wall_clock([this] { return now_; });
  }
  ~ManualWallClock() { host::set_wall_clock({}); }
  ManualWallClock(const ManualWallClock&) = delete;
  ManualWallClock& operator=(const ManualWallClock&) = delete;

  host::Timestamp now() const { return now_; }
  void advance_ms(double ms) { now_ = now_.plus_ms(ms); }

 private:
  host::Timestamp now_;
};

}  // namespace korvel::test_support
