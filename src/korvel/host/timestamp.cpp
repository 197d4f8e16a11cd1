#include "korvel/host/timestamp.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/host/internal/iso_datetime.hpp"
#include "korvel/host/text.hpp"

namespace korvel::host {

namespace {

constexpr std::int64_t kUsPerSecond = 1'000'000;
constexpr std::int64_t kUsPerDay = 86'400 * kUsPerSecond;

std::int64_t days_from_civil(int year, int month, int day) {
  using namespace std::chrono;
  const sys_days date = std::chrono::year(year) / month / day;
  return date.time_since_epoch().count();
}

const std::int64_t kMinUs = days_from_civil(1, 1, 1) * kUsPerDay;
const std::int64_t kMaxUs = (days_from_civil(9999, 12, 31) + 1) * kUsPerDay - 1;

void require_in_range(std::int64_t us) {
  if (us < kMinUs || us > kMaxUs) throw ValueError("date value out of range");
}

// A whole number of microseconds held in a double, as an integer. The range check itself is
// done on integers: near the ends of the range doubles are coarser than a microsecond.
std::int64_t whole_us(double us) {
  if (!(std::fabs(us) < 1e18)) throw ValueError("date value out of range");
  return static_cast<std::int64_t>(us);
}

// `ms` milliseconds as whole microseconds, rounded as the host's timedelta(milliseconds=ms)
// rounds them: the whole milliseconds exactly, then the microseconds of the fraction, and what
// is left below a microsecond half-to-even on the total. (Rounding `ms * 1000` instead is off by
// one near half-way points, where the product has already been rounded.)
std::int64_t duration_us(double ms) {
  double whole_ms = 0;
  const double fraction_ms = std::modf(ms, &whole_ms);
  double fraction_us = 0;
  const double leftover = std::modf(fraction_ms * 1e3, &fraction_us);
  std::int64_t us = whole_us(whole_ms * 1e3) + static_cast<std::int64_t>(fraction_us);
  double rounded = std::round(leftover);
  if (std::fabs(rounded - leftover) == 0.5) {
    const double odd = static_cast<double>(us & 1);
    rounded = 2.0 * std::round((leftover + odd) * 0.5) - odd;
  }
  return us + static_cast<std::int64_t>(rounded);
}

void require_same_kind(const Timestamp& a, const Timestamp& b, const char* operation) {
  if (a.is_aware() != b.is_aware()) {
    throw TypeError(fmt::format("can't {} offset-naive and offset-aware datetimes", operation));
  }
}

struct CivilFields {
  std::chrono::year_month_day date;
  std::int64_t us_of_day;
};

CivilFields civil_fields(std::int64_t us) {
  // Floor division, so instants before 1970 land on the right day.
  std::int64_t days = us / kUsPerDay;
  if (us % kUsPerDay < 0) --days;
  return {std::chrono::year_month_day(std::chrono::sys_days(std::chrono::days(days))),
          us - days * kUsPerDay};
}

// A process-wide clock that tests may replace while other threads read it. Outside tests no
// replacement is installed, and readers learn that from one atomic load instead of taking the
// lock and copying the shared handle on every read.
template <class Result>
class ReplaceableClock {
 public:
  using Function = std::function<Result()>;

  void set(Function clock) {
    auto shared = clock ? std::make_shared<const Function>(std::move(clock)) : nullptr;
    std::lock_guard lock(mutex_);
    replaced_.store(shared != nullptr, std::memory_order_release);
    clock_ = std::move(shared);
  }
  // The replacement clock, or nullptr when the system clock applies.
  std::shared_ptr<const Function> get() const {
    if (!replaced_.load(std::memory_order_acquire)) return nullptr;
    // The handle is copied under the lock, so a concurrent `set` cannot free the function
    // while this reader calls it.
    std::lock_guard lock(mutex_);
    return clock_;
  }

 private:
  mutable std::mutex mutex_;
  std::atomic<bool> replaced_{false};
  std::shared_ptr<const Function> clock_;
};

// Constant-initialised, so reading a clock needs no guard for a function-local static.
constinit ReplaceableClock<Timestamp> wall_clock;
constinit ReplaceableClock<double> monotonic_clock;

}  // namespace

Timestamp Timestamp::from_fields(bool aware, int year, int month, int day, int hour, int minute,
                                 int second, int microsecond) {
  if (year < 1 || year > 9999) throw ValueError(fmt::format("year {} is out of range", year));
  if (month < 1 || month > 12) throw ValueError("month must be in 1..12");
  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  if (day < 1 || !date.ok()) throw ValueError("day is out of range for month");
  if (hour < 0 || hour > 23) throw ValueError("hour must be in 0..23");
  if (minute < 0 || minute > 59) throw ValueError("minute must be in 0..59");
  if (second < 0 || second > 59) throw ValueError("second must be in 0..59");
  if (microsecond < 0 || microsecond > 999'999) {
    throw ValueError("microsecond must be in 0..999999");
  }
  const std::int64_t seconds_of_day = hour * 3600 + minute * 60 + second;
  return Timestamp(
      days_from_civil(year, month, day) * kUsPerDay + seconds_of_day * kUsPerSecond + microsecond,
      aware);
}

Timestamp Timestamp::utc(int year, int month, int day, int hour, int minute, int second,
                         int microsecond) {
  return from_fields(true, year, month, day, hour, minute, second, microsecond);
}

Timestamp Timestamp::naive(int year, int month, int day, int hour, int minute, int second,
                           int microsecond) {
  return from_fields(false, year, month, day, hour, minute, second, microsecond);
}

Timestamp Timestamp::from_epoch_seconds(double seconds) {
  if (std::isnan(seconds)) throw ValueError("Invalid value NaN (not a number)");
  // Whole seconds and the fraction are rounded apart so large values keep their microseconds.
  double whole = 0;
  double fraction_us = std::nearbyint(std::modf(seconds, &whole) * 1e6);
  if (fraction_us >= 1e6) {
    fraction_us -= 1e6;
    whole += 1;
  } else if (fraction_us < 0) {
    fraction_us += 1e6;
    whole -= 1;
  }
  return from_epoch_us(whole_us(whole * 1e6) + static_cast<std::int64_t>(fraction_us));
}

Timestamp Timestamp::from_epoch_us(std::int64_t microseconds) {
  require_in_range(microseconds);
  return Timestamp(microseconds, true);
}

Timestamp Timestamp::fromisoformat(std::string_view text) {
  const auto fields = internal::parse_iso_datetime(text);
  if (!fields) throw ValueError(fmt::format("Invalid isoformat string: {}", repr_string(text)));
  if (fields->offset_us && std::llabs(*fields->offset_us) >= kUsPerDay) {
    throw ValueError(
        fmt::format("offset must be strictly between -24:00 and +24:00 in {}", repr_string(text)));
  }
  Timestamp local =
      from_fields(fields->offset_us.has_value(), fields->year, fields->month, fields->day,
                  fields->hour, fields->minute, fields->second, fields->microsecond);
  if (!fields->offset_us || *fields->offset_us == 0) return local;
  return from_epoch_us(local.us_ - *fields->offset_us);
}

std::string Timestamp::isoformat(char separator) const {
  const CivilFields civil = civil_fields(us_);
  const std::int64_t seconds_of_day = civil.us_of_day / kUsPerSecond;
  const std::int64_t fraction = civil.us_of_day % kUsPerSecond;
  // Written digit by digit: this runs for every stored time, and years stay within 1..9999.
  char text[32];
  char* out = text;
  const auto put = [&out](std::int64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
      out[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    out += width;
  };
  put(static_cast<int>(civil.date.year()), 4);
  *out++ = '-';
  put(static_cast<unsigned>(civil.date.month()), 2);
  *out++ = '-';
  put(static_cast<unsigned>(civil.date.day()), 2);
  *out++ = separator;
  put(seconds_of_day / 3600, 2);
  *out++ = ':';
  put(seconds_of_day / 60 % 60, 2);
  *out++ = ':';
  put(seconds_of_day % 60, 2);
  if (fraction != 0) {
    *out++ = '.';
    put(fraction, 6);
  }
  std::string result(text, out);
  if (aware_) result += "+00:00";
  return result;
}

int Timestamp::year() const { return static_cast<int>(civil_fields(us_).date.year()); }
int Timestamp::month() const {
  return static_cast<int>(static_cast<unsigned>(civil_fields(us_).date.month()));
}
int Timestamp::day() const {
  return static_cast<int>(static_cast<unsigned>(civil_fields(us_).date.day()));
}
int Timestamp::hour() const {
  return static_cast<int>(civil_fields(us_).us_of_day / (3600 * kUsPerSecond));
}
int Timestamp::minute() const {
  return static_cast<int>(civil_fields(us_).us_of_day / (60 * kUsPerSecond) % 60);
}
int Timestamp::second() const {
  return static_cast<int>(civil_fields(us_).us_of_day / kUsPerSecond % 60);
}
int Timestamp::microsecond() const {
  return static_cast<int>(civil_fields(us_).us_of_day % kUsPerSecond);
}

Timestamp Timestamp::plus_ms(double ms) const {
  if (!std::isfinite(ms)) throw ValueError(fmt::format("cannot add {} milliseconds", ms));
  const std::int64_t us = us_ + duration_us(ms);
  require_in_range(us);
  return Timestamp(us, aware_);
}

double Timestamp::ms_since(const Timestamp& earlier) const {
  require_same_kind(*this, earlier, "subtract");
  return static_cast<double>(us_ - earlier.us_) / 1e3;
}

std::strong_ordering operator<=>(const Timestamp& a, const Timestamp& b) {
  require_same_kind(a, b, "compare");
  return a.us_ <=> b.us_;
}

Timestamp now_utc() {
  if (auto clock = wall_clock.get()) return (*clock)();
  const auto now = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
  return Timestamp::from_epoch_us(now.time_since_epoch().count());
}

double monotonic_ms() {
  if (auto clock = monotonic_clock.get()) return (*clock)();
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration<double, std::milli>(now).count();
}

void set_wall_clock(std::function<Timestamp()> clock) { wall_clock.set(std::move(clock)); }

void set_monotonic_clock(std::function<double()> clock) { monotonic_clock.set(std::move(clock)); }

Timestamp ValueCodec<Timestamp>::from_value(const Value& v) {
  return Timestamp::fromisoformat(as_string(v));
}

std::string ValueCodec<Timestamp>::repr(const Timestamp& t) {
  std::string out = fmt::format("datetime.datetime({}, {}, {}, {}, {}", t.year(), t.month(),
                                t.day(), t.hour(), t.minute());
  if (t.second() != 0 || t.microsecond() != 0) out += fmt::format(", {}", t.second());
  if (t.microsecond() != 0) out += fmt::format(", {}", t.microsecond());
  if (t.is_aware()) out += ", tzinfo=datetime.timezone.utc";
  out += ')';
  return out;
}

}  // namespace korvel::host
