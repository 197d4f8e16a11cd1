#include "korvel/host/timestamp.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "korvel/host/errors.hpp"

namespace korvel::host {
namespace {

// Expected texts are what CPython 3.11 gives for
// datetime.fromisoformat(text) (then .astimezone(timezone.utc) when it has an offset).
TEST(Timestamp, FromIsoformatReadsTheAcceptedLayouts) {
  struct Case {
    std::string text;
    std::string iso;
  };
  const Case cases[] = {
      {"2020-01-02", "2020-01-02T00:00:00"},
      {"20200102", "2020-01-02T00:00:00"},
      {"2020-01-02T03", "2020-01-02T03:00:00"},
      {"2020-01-02T03:04", "2020-01-02T03:04:00"},
      {"2020-01-02T0304", "2020-01-02T03:04:00"},
      {"20200102T030405", "2020-01-02T03:04:05"},
      {"2020-01-02 03:04:05", "2020-01-02T03:04:05"},
      {"2020-01-02\xc3\xa9"
       "03:04",
       "2020-01-02T03:04:00"},
      {"2020-01-02103:04", "2020-01-02T03:04:00"},
      {"2020-01-02T03:04:05.1", "2020-01-02T03:04:05.100000"},
      {"2020-01-02T03:04:05,123456789", "2020-01-02T03:04:05.123456"},
      {"2020-01-02T03:04:05.000000", "2020-01-02T03:04:05"},
      {"2020-01-02T03.5", "2020-01-02T03:00:00.500000"},
      {"2020-01-02T03:04:05Z", "2020-01-02T03:04:05+00:00"},
      {"2020-01-02T03Z", "2020-01-02T03:00:00+00:00"},
      {"2020-01-02T03:04:05-00:00", "2020-01-02T03:04:05+00:00"},
      {"2020-01-02T03:04:05+02:30", "2020-01-02T00:34:05+00:00"},
      {"2020-01-02T03:04:05-05", "2020-01-02T08:04:05+00:00"},
      {"2020-01-02T03:04:05.123+0100", "2020-01-02T02:04:05.123000+00:00"},
      {"2020-01-02T03:04:05+01:00:05.25", "2020-01-02T02:03:59.750000+00:00"},
      {"2020-01-02T03:04:05+23:59:59.999999", "2020-01-01T03:04:05.000001+00:00"},
      {"0001-01-01T01:00+01:00", "0001-01-01T00:00:00+00:00"},
      {"2020-W01-1T10:00", "2019-12-30T10:00:00"},
      {"2020W011", "2019-12-30T00:00:00"},
      {"2020W01", "2019-12-30T00:00:00"},
      {"2020-W53-1", "2020-12-28T00:00:00"},
      {"9999-W52-5", "9999-12-31T00:00:00"},
      {"2000-02-29", "2000-02-29T00:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Timestamp t = Timestamp::fromisoformat(c.text);
    EXPECT_EQ(t.isoformat(), c.iso);
    EXPECT_EQ(Timestamp::fromisoformat(t.isoformat()), t);
  }
}

TEST(Timestamp, FromIsoformatRefusesWhatPythonRefuses) {
  const std::vector<std::string> texts = {
      "",
      "2020-01",
      "2020-1-02",
      " 2020-01-02",
      "2020-0102",
      "2020-01-02T",
      "2020-01-0203:04",
      "2020-01-02T3:04",
      "2020-01-02T03:",
      "2020-01-02T03:0405",
      "2020-01-02T03:04:05.",
      "2020-01-02T03:04:05.12a",
      "2020-01-02T03:04:05z",
      "2020-01-02T03:04:05Z ",
      "2020-01-02T03:04:05+1",
      "2020-01-02T03:04:05+01:0",
      "2020-01-02T03:04:05+05:00Z",
      "2020-01-02T03:04:05+24:00",
      "2020-01-02T24:00",
      "2020-01-02T03:60",
      "2020-02-30",
      "2100-02-29",
      "0000-01-01",
      "2021-W53",
      "2020-W01-8",
      "2020-W011",
      "\xef\xbc\x92"
      "020-01-02",
      "0001-01-01T00:00+01:00",
      std::string("2020-01-02T03:04:05\0", 20),
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_THROW(Timestamp::fromisoformat(text), ValueError);
  }
  // The text is shown in display form, as the host shows it.
  const struct {
    std::string text, message;
  } messages[] = {
      {"2020-1-02", "Invalid isoformat string: '2020-1-02'"},
      {"2020\n\xff", "Invalid isoformat string: '2020\\n\\xff'"},
      {"a\xed\xa0\x80", "Invalid isoformat string: 'a\\ud800'"},
  };
  for (const auto& m : messages) {
    try {
      Timestamp::fromisoformat(m.text);
      ADD_FAILURE() << "accepted " << m.message;
    } catch (const ValueError& e) {
      EXPECT_EQ(e.what(), m.message);
    }
  }
}

TEST(Timestamp, IsoformatWritesFractionOnlyWhenNonZero) {
  EXPECT_EQ(Timestamp::utc(2024, 5, 1, 12).isoformat(), "2024-05-01T12:00:00+00:00");
  EXPECT_EQ(Timestamp::naive(1, 2, 3, 4, 5, 6, 7).isoformat(), "0001-02-03T04:05:06.000007");
  EXPECT_EQ(Timestamp::naive(1, 2, 3, 4, 5, 6, 7).isoformat(' '), "0001-02-03 04:05:06.000007");
  EXPECT_EQ(Timestamp::naive(1969, 12, 31, 23, 59, 59, 999999).isoformat(),
            "1969-12-31T23:59:59.999999");
  EXPECT_EQ(Timestamp().isoformat(), "1970-01-01T00:00:00+00:00");

  const Timestamp t = Timestamp::utc(2024, 2, 29, 23, 59, 59, 999999);
  EXPECT_EQ(t.year(), 2024);
  EXPECT_EQ(t.month(), 2);
  EXPECT_EQ(t.day(), 29);
  EXPECT_EQ(t.hour(), 23);
  EXPECT_EQ(t.minute(), 59);
  EXPECT_EQ(t.second(), 59);
  EXPECT_EQ(t.microsecond(), 999999);
  EXPECT_DOUBLE_EQ(t.epoch_seconds(), 1709251199.999999);
}

TEST(Timestamp, FieldsOutOfRangeRaiseValueError) {
  struct Case {
    int year, month, day, hour;
    std::string message;
  };
  const Case cases[] = {
      {2020, 13, 1, 0, "month must be in 1..12"},
      {2020, 2, 30, 0, "day is out of range for month"},
      {2020, 1, 0, 0, "day is out of range for month"},
      {2020, 1, 1, 24, "hour must be in 0..23"},
      {0, 1, 1, 0, "year 0 is out of range"},
      {10000, 1, 1, 0, "year 10000 is out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      Timestamp::utc(c.year, c.month, c.day, c.hour);
      ADD_FAILURE() << "expected ValueError";
    } catch (const ValueError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST(Timestamp, OrderHoldsWithinAKindAndMixingKindsIsATypeError) {
  const Timestamp early = Timestamp::utc(2024, 1, 1);
  const Timestamp late = Timestamp::utc(2024, 1, 1, 0, 0, 0, 1);
  EXPECT_LT(early, late);
  EXPECT_GT(late.as_naive(), early.as_naive());
  EXPECT_EQ(early.as_naive().as_aware(), early);

  const Timestamp naive = early.as_naive();
  EXPECT_FALSE(naive == early);
  EXPECT_TRUE(naive != early);
  try {
    (void)(naive < early);
    ADD_FAILURE() << "expected TypeError";
  } catch (const TypeError& e) {
    EXPECT_STREQ(e.what(), "can't compare offset-naive and offset-aware datetimes");
  }
  try {
    (void)early.ms_since(naive);
    ADD_FAILURE() << "expected TypeError";
  } catch (const TypeError& e) {
    EXPECT_STREQ(e.what(), "can't subtract offset-naive and offset-aware datetimes");
  }
}

TEST(Timestamp, ArithmeticRoundsToTheMicrosecondHalfToEven) {
  const Timestamp start = Timestamp::utc(2024, 1, 1);
  const Timestamp later = start.plus_ms(1500.25);
  EXPECT_EQ(later.isoformat(), "2024-01-01T00:00:01.500250+00:00");
  EXPECT_DOUBLE_EQ(later.ms_since(start), 1500.25);
  EXPECT_DOUBLE_EQ(start.ms_since(later), -1500.25);
  EXPECT_EQ(start.minus_ms(0.0025).isoformat(), "2023-12-31T23:59:59.999998+00:00");
  EXPECT_THROW(Timestamp::utc(9999, 12, 31).plus_ms(86'400'000), ValueError);

  // epoch + timedelta(milliseconds=ms), and epoch - timedelta(milliseconds=ms), near half-way
  // points where rounding ms * 1000 as one product goes wrong.
  const Timestamp epoch = Timestamp::from_epoch_us(0);
  const struct {
    double ms;
    std::string plus, minus;
  } cases[] = {
      {187.9145, "00:00:00.187915", "23:59:59.812085"},
      {-187.9145, "23:59:59.812085", "00:00:00.187915"},
      {0.0005, "00:00:00", "00:00:00"},
      {0.0015, "00:00:00.000002", "23:59:59.999998"},
      {1.0000005, "00:00:00.001000", "23:59:59.999000"},
      {123456789.0125, "10:17:36.789013", "13:42:23.210987"},
      {999.9995, "00:00:01", "23:59:59"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(epoch.plus_ms(c.ms).isoformat().substr(11), c.plus + "+00:00");
    EXPECT_EQ(epoch.minus_ms(c.ms).isoformat().substr(11), c.minus + "+00:00");
  }

  // datetime.fromtimestamp(s, timezone.utc)
  EXPECT_EQ(Timestamp::from_epoch_seconds(1700000000.1234567).isoformat(),
            "2023-11-14T22:13:20.123457+00:00");
  EXPECT_EQ(Timestamp::from_epoch_seconds(-1.5).isoformat(), "1969-12-31T23:59:58.500000+00:00");
  EXPECT_EQ(Timestamp::from_epoch_seconds(1.0000005).isoformat(),
            "1970-01-01T00:00:01.000001+00:00");
  EXPECT_THROW(Timestamp::from_epoch_seconds(253402300800.0), ValueError);
  EXPECT_THROW(Timestamp::from_epoch_seconds(std::nan("")), ValueError);
}

TEST(Timestamp, ClocksCanBeReplacedAndRestored) {
  double fake_ms = 1000;
  set_monotonic_clock([&] { return fake_ms; });
  set_wall_clock([] { return Timestamp::utc(2030, 1, 1); });
  EXPECT_EQ(monotonic_ms(), 1000);
  fake_ms += 250;
  EXPECT_EQ(monotonic_ms(), 1250);
  EXPECT_EQ(now_utc().isoformat(), "2030-01-01T00:00:00+00:00");

  set_monotonic_clock(nullptr);
  set_wall_clock(nullptr);
  const double a = monotonic_ms();
  EXPECT_LE(a, monotonic_ms());
  const Timestamp now = now_utc();
  EXPECT_TRUE(now.is_aware());
  EXPECT_GT(now, Timestamp::utc(2024, 1, 1));
}

// Readers skip the lock while no test clock is installed; installing and removing clocks while
// other threads read must still never call a clock that was already released (ASan would see it).
TEST(Timestamp, ClocksCanBeReplacedWhileOtherThreadsRead) {
  std::atomic<bool> stop = false;
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        EXPECT_GT(monotonic_ms(), 0.0);
        EXPECT_TRUE(now_utc().is_aware());
      }
    });
  }
  for (int round = 0; round < 2000; ++round) {
    // Each clock reads heap state that is released when the clock is replaced.
    auto reading = std::make_shared<std::int64_t>(1000 + round);
    set_monotonic_clock([reading] { return static_cast<double>(*reading); });
    set_wall_clock([reading] { return Timestamp::from_epoch_us(*reading); });
    set_monotonic_clock(nullptr);
    set_wall_clock(nullptr);
  }
  stop = true;
  for (std::thread& reader : readers) reader.join();
}

}  // namespace
}  // namespace korvel::host
