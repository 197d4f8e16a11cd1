#include "korvel/tools/builtin/internal/posix_zone_rule.hpp"

#include <cctype>
#include <chrono>

namespace korvel::tools::builtin::internal {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Reads the parts of a rule text from left to right; every reader returns false on text it
// cannot take, which makes the whole rule unusable.
class RuleText {
 public:
  explicit RuleText(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

  // An abbreviation: three or more letters, or anything between '<' and '>'.
  bool name() {
    if (take('<')) {
      const std::size_t close = text_.find('>', pos_);
      if (close == std::string_view::npos || close - pos_ < 3) return false;
      pos_ = close + 1;
      return true;
    }
    const std::size_t start = pos_;
    while (pos_ < text_.size() && std::isalpha(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    return pos_ - start >= 3;
  }

  bool number(int& out, int max) {
    const std::size_t start = pos_;
    out = 0;
    while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
      out = out * 10 + (text_[pos_] - '0');
      if (out > max) return false;
      ++pos_;
    }
    return pos_ > start;
  }

  // [+-]h[h[h]][:mm[:ss]] as seconds; the sign is the text's own.
  bool clock(std::int32_t& out) {
    const bool negative = take('-');
    if (!negative) take('+');
    int hours = 0, minutes = 0, seconds = 0;
    if (!number(hours, 167)) return false;
    if (take(':') && !number(minutes, 59)) return false;
    if (take(':') && !number(seconds, 59)) return false;
    out = hours * 3600 + minutes * 60 + seconds;
    if (negative) out = -out;
    return true;
  }

  bool change(PosixZoneRule::Change& out) {
    if (take('M')) {
      out.kind = 'M';
      if (!number(out.month, 12) || out.month < 1 || !take('.')) return false;
      if (!number(out.week, 5) || out.week < 1 || !take('.')) return false;
      if (!number(out.day, 6)) return false;
    } else if (take('J')) {
      out.kind = 'J';
      if (!number(out.day, 365) || out.day < 1) return false;
    } else {
      out.kind = 'N';
      if (!number(out.day, 365)) return false;
    }
    if (take('/')) return clock(out.seconds);
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Midnight UTC that starts the day `change` names in `year`, in seconds since the epoch.
std::int64_t day_start(int year, const PosixZoneRule::Change& change) {
  using namespace std::chrono;
  const std::chrono::year y{year};
  sys_days day;
  if (change.kind == 'M') {
    const auto month_of = std::chrono::month{static_cast<unsigned>(change.month)};
    const weekday wd{static_cast<unsigned>(change.day)};
    if (change.week == 5) {
      day = sys_days{y / month_of / wd[last]};
    } else {
      day = sys_days{y / month_of / wd[static_cast<unsigned>(change.week)]};
    }
  } else {
    int offset = change.kind == 'J' ? change.day - 1 : change.day;
    // Julian days never count February 29.
    if (change.kind == 'J' && y.is_leap() && change.day >= 60) ++offset;
    day = sys_days{y / January / 1} + days{offset};
  }
  return day.time_since_epoch().count() * kSecondsPerDay;
}

int year_of(std::int64_t epoch_seconds) {
  using namespace std::chrono;
  const sys_days day{days{epoch_seconds >= 0
                              ? epoch_seconds / kSecondsPerDay
                              : (epoch_seconds - kSecondsPerDay + 1) / kSecondsPerDay}};
  return static_cast<int>(year_month_day{day}.year());
}

}  // namespace

std::optional<PosixZoneRule> PosixZoneRule::parse(std::string_view text) {
  RuleText reader(text);
  PosixZoneRule rule;
  std::int32_t west = 0;
  if (!reader.name() || !reader.clock(west)) return std::nullopt;
  rule.standard_ = -west;  // the text counts hours west of Greenwich
  if (reader.at_end()) return rule;
  if (!reader.name()) return std::nullopt;
  rule.daylight_ = rule.standard_ + 3600;
  if (reader.peek() != ',' && !reader.at_end()) {
    if (!reader.clock(west)) return std::nullopt;
    rule.daylight_ = -west;
  }
  if (reader.at_end()) {
    // Daylight time named without dates: the customary North American dates.
    rule.start_ = {.kind = 'M', .month = 3, .week = 2, .day = 0};
    rule.end_ = {.kind = 'M', .month = 11, .week = 1, .day = 0};
    return rule;
  }
  if (!reader.take(',') || !reader.change(rule.start_) || !reader.take(',') ||
      !reader.change(rule.end_) || !reader.at_end()) {
    return std::nullopt;
  }
  return rule;
}

std::int32_t PosixZoneRule::offset_at(std::int64_t epoch_seconds) const {
  if (!daylight_) return standard_;
  // The year as the zone's standard time reads it; the comparison below also covers zones whose
  // daylight time spans the new year.
  const int year = year_of(epoch_seconds + standard_);
  const std::int64_t start = day_start(year, start_) + start_.seconds - standard_;
  const std::int64_t end = day_start(year, end_) + end_.seconds - *daylight_;
  const bool daylight = start < end ? (epoch_seconds >= start && epoch_seconds < end)
                                    : !(epoch_seconds >= end && epoch_seconds < start);
  return daylight ? *daylight_ : standard_;
}

}  // namespace korvel::tools::builtin::internal
