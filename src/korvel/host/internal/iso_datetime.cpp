#include "korvel/host/internal/iso_datetime.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>

#include "korvel/host/internal/utf8.hpp"

namespace korvel::host::internal {

namespace {

// The layouts overlap (any character may separate date and time, basic and extended forms
// mix), so this follows the reference reader's decisions step by step rather than a grammar:
// texts it accepts must read the same here, and texts it refuses must be refused.

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The byte at `pos`, or '\0' past the end (the reference reader looks one byte ahead).
char char_at(std::string_view s, std::size_t pos) { return pos < s.size() ? s[pos] : '\0'; }

// Reads exactly `count` ASCII digits at `pos` into `value`, advancing `pos`.
bool parse_digits(std::string_view s, std::size_t& pos, int& value, std::size_t count) {
  value = 0;
  for (std::size_t i = 0; i < count; ++i, ++pos) {
    if (!is_digit(char_at(s, pos))) return false;
    value = value * 10 + (s[pos] - '0');
  }
  return true;
}

// Where the date part ends (the separator's position), judged from its first characters.
std::size_t find_separator(std::string_view s) {
  const std::size_t len = s.size();
  if (len == 7) return 7;
  if (char_at(s, 4) == '-') {
    if (char_at(s, 5) != 'W') return 10;    // YYYY-MM-DD
    if (len > 8 && char_at(s, 8) == '-') {  // YYYY-Www-D or YYYY-Www-HH
      if (len > 10 && is_digit(char_at(s, 10))) return 8;
      return 10;
    }
    return 8;  // YYYY-Www
  }
  if (char_at(s, 4) != 'W') return 8;  // YYYYMMDD
  std::size_t idx = 7;                 // YYYYWww or YYYYWwwD: count the digits that follow
  while (idx < len && is_digit(s[idx])) ++idx;
  if (idx < 9) return idx;
  return idx % 2 == 0 ? 7 : 8;
}

// The calendar date of ISO week `week`, weekday `weekday` (1 = Monday) of ISO year `year`.
bool iso_week_to_date(int year, int week, int weekday, IsoDateTime& out) {
  using namespace std::chrono;
  const auto first_weekday = std::chrono::weekday(sys_days(std::chrono::year(year) / 1 / 1));
  const bool long_year = first_weekday == Thursday ||
                         (first_weekday == Wednesday && std::chrono::year(year).is_leap());
  if (week < 1 || week > 53 || (week == 53 && !long_year)) return false;
  if (weekday < 1 || weekday > 7) return false;
  // Week 1 is the week holding January 4th.
  const sys_days jan4 = sys_days(std::chrono::year(year) / 1 / 4);
  const sys_days week1_monday = jan4 - days(std::chrono::weekday(jan4).iso_encoding() - 1);
  const year_month_day date(week1_monday + days((week - 1) * 7 + weekday - 1));
  out.year = static_cast<int>(date.year());
  out.month = static_cast<int>(static_cast<unsigned>(date.month()));
  out.day = static_cast<int>(static_cast<unsigned>(date.day()));
  return true;
}

bool parse_date(std::string_view s, std::size_t len, IsoDateTime& out) {
  std::size_t pos = 0;
  if (!parse_digits(s, pos, out.year, 4)) return false;
  const bool uses_separator = char_at(s, pos) == '-';
  if (uses_separator) ++pos;

  if (char_at(s, pos) == 'W') {
    ++pos;
    int week = 0;
    int weekday = 1;
    if (!parse_digits(s, pos, week, 2)) return false;
    if (pos < len) {
      if (uses_separator && char_at(s, pos++) != '-') return false;
      if (!parse_digits(s, pos, weekday, 1)) return false;
    }
    return iso_week_to_date(out.year, week, weekday, out);
  }

  if (!parse_digits(s, pos, out.month, 2)) return false;
  if (uses_separator && char_at(s, pos++) != '-') return false;
  return parse_digits(s, pos, out.day, 2);
}

enum class Parsed { complete, trailing, malformed };

// HH[:?MM[:?SS[{.,}f...]]] from `pos`, where `end` is the start of the zone designator (or the
// end of the text). "trailing" means characters were left over.
Parsed parse_clock(std::string_view s, std::size_t pos, std::size_t end, ClockFields& out) {
  int* const parts[3] = {&out.hour, &out.minute, &out.second};
  bool has_separator = true;
  for (std::size_t i = 0; i < 3; ++i) {
    if (!parse_digits(s, pos, *parts[i], 2)) return Parsed::malformed;
    const char c = char_at(s, pos++);
    if (i == 0) has_separator = c == ':';
    if (pos >= end) return c != '\0' ? Parsed::trailing : Parsed::complete;
    if (has_separator && c == ':') continue;
    if (c == '.' || c == ',') {
      out.parts_before_fraction = static_cast<int>(i) + 1;
      break;
    }
    if (has_separator) return Parsed::malformed;
    --pos;  // basic form: the character read is the next component's first digit
  }

  static constexpr int kScale[] = {100000, 10000, 1000, 100, 10, 1};
  const std::size_t digits = std::min<std::size_t>(end - pos, 6);
  if (digits == 0 || !parse_digits(s, pos, out.microsecond, digits)) return Parsed::malformed;
  out.microsecond *= kScale[digits - 1];
  while (is_digit(char_at(s, pos))) ++pos;  // digits past the microsecond are dropped
  return char_at(s, pos) != '\0' ? Parsed::trailing : Parsed::complete;
}

bool parse_time(std::string_view s, std::size_t pos, IsoDateTime& out) {
  if (pos >= s.size()) return false;
  const std::size_t zone = std::min(s.find_first_of("Z+-", pos), s.size());

  const Parsed parsed = parse_clock(s, pos, zone, out);
  if (parsed == Parsed::malformed) return false;
  if (zone == s.size()) return parsed == Parsed::complete;

  if (s[zone] == 'Z') {
    out.offset_us = 0;
    return zone + 1 == s.size();
  }
  ClockFields offset;
  if (parse_clock(s, zone + 1, s.size(), offset) != Parsed::complete) return false;
  const std::int64_t sign = s[zone] == '-' ? -1 : 1;
  const std::int64_t seconds = offset.hour * 3600 + offset.minute * 60 + offset.second;
  out.offset_us = sign * (seconds * 1'000'000 + offset.microsecond);
  return true;
}

}  // namespace

std::optional<IsoDateTime> parse_iso_datetime(std::string_view text) {
  // The shortest layout is "YYYYWww"; a NUL byte is never part of a valid text.
  if (text.size() < 7 || text.find('\0') != std::string_view::npos) return std::nullopt;

  IsoDateTime result;
  const std::size_t separator = find_separator(text);
  if (separator > text.size() || !parse_date(text, separator, result)) return std::nullopt;
  if (separator == text.size()) return result;

  // The separator is any one character, which may take several bytes.
  const Utf8Step step = decode_utf8(text, separator);
  if (step.fault != Utf8Fault::none) return std::nullopt;
  if (!parse_time(text, separator + step.length, result)) return std::nullopt;
  return result;
}

}  // namespace korvel::host::internal
