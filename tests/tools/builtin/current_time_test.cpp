#include "korvel/tools/builtin/current_time.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "support/manual_clock.hpp"

namespace korvel::tools::builtin {
namespace {

Value now_in(const Value& arguments) { return async::run(CurrentTimeTool().execute(arguments)); }

TEST(CurrentTime, ReadsTheZoneAtTheInstant) {
  korvel::test_support::ManualWallClock clock(host::Timestamp::utc(2024, 5, 1, 12, 34, 56));
  struct Case {
    Value arguments;
    std::string iso;
  };
  const std::vector<Case> cases = {
      {Value::object(), "2024-05-01T12:34:56+00:00"},
      {Value{{"timezone", "Asia/Jakarta"}, {"extra", 1}}, "2024-05-01T19:34:56+07:00"},
      {Value{{"timezone", "Etc/GMT+5"}}, "2024-05-01T07:34:56-05:00"},
      {Value{{"timezone", "America/New_York"}}, "2024-05-01T08:34:56-04:00"},
      {Value{{"timezone", "Asia/Kolkata"}}, "2024-05-01T18:04:56+05:30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    const Value out = now_in(c.arguments);
    EXPECT_EQ(out["iso"], c.iso);
    EXPECT_EQ(out["timezone"], c.arguments.value("timezone", "UTC"));
    EXPECT_EQ(out["unix"], 1714566896.0);
  }
  clock.advance_ms(0.25);
  EXPECT_EQ(now_in(Value::object())["iso"], "2024-05-01T12:34:56.000250+00:00");
  // Winter time in the same zone.
  korvel::test_support::ManualWallClock winter(host::Timestamp::utc(2024, 1, 15, 12));
  EXPECT_EQ(now_in(Value{{"timezone", "America/New_York"}})["iso"], "2024-01-15T07:00:00-05:00");
}

TEST(CurrentTime, FollowsTheZoneRulePastTheListedTransitions) {
  struct Case {
    host::Timestamp at;
    std::string zone;
    std::string iso;
  };
  const std::vector<Case> cases = {
      {host::Timestamp::utc(2040, 7, 1, 12), "Europe/Berlin", "2040-07-01T14:00:00+02:00"},
      {host::Timestamp::utc(2040, 1, 15, 12), "Europe/Berlin", "2040-01-15T13:00:00+01:00"},
      {host::Timestamp::utc(2040, 3, 25, 0, 59, 59), "Europe/Berlin", "2040-03-25T01:59:59+01:00"},
      {host::Timestamp::utc(2040, 3, 25, 1), "Europe/Berlin", "2040-03-25T03:00:00+02:00"},
      {host::Timestamp::utc(2040, 7, 1, 12), "America/New_York", "2040-07-01T08:00:00-04:00"},
      {host::Timestamp::utc(2040, 1, 15, 12), "America/New_York", "2040-01-15T07:00:00-05:00"},
      // Daylight time across the new year, and a rule with '<-04>' names and 24:00 changes.
      {host::Timestamp::utc(2040, 1, 15, 12), "Australia/Sydney", "2040-01-15T23:00:00+11:00"},
      {host::Timestamp::utc(2040, 7, 1, 12), "Australia/Sydney", "2040-07-01T22:00:00+10:00"},
      {host::Timestamp::utc(2040, 1, 15, 12), "America/Santiago", "2040-01-15T09:00:00-03:00"},
      {host::Timestamp::utc(2040, 7, 1, 12), "America/Santiago", "2040-07-01T08:00:00-04:00"},
      {host::Timestamp::utc(2040, 7, 1, 12), "Asia/Jakarta", "2040-07-01T19:00:00+07:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone + " " + c.iso);
    korvel::test_support::ManualWallClock clock(c.at);
    EXPECT_EQ(now_in(Value{{"timezone", c.zone}})["iso"], c.iso);
  }
}

TEST(CurrentTime, RefusesUnknownAndIllFormedZones) {
  for (const std::string name : {"asia/jakarta", "utc", " UTC", "Nowhere/City", "", "../x",
                                 "/etc/passwd", "America", "Asia//Jakarta", "it's"}) {
    SCOPED_TRACE(name);
    try {
      now_in(Value{{"timezone", name}});
      ADD_FAILURE();
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), "unknown timezone: " + host::repr_string(name));
    }
  }
  EXPECT_THROW(now_in(Value{{"timezone", nullptr}}), TypeError);
}

}  // namespace
}  // namespace korvel::tools::builtin
