#include "korvel/memory/backend/temporal_bound.hpp"

#include <gtest/gtest.h>

namespace korvel::memory::backend {
namespace {

using host::Timestamp;

TEST(ParseTemporalBound, ReadsIsoFormsAsNaiveUtc) {
  struct Case {
    const char* text;
    std::optional<Timestamp> expected;
  };
  const Case cases[] = {
      {"2024-05-01", Timestamp::naive(2024, 5, 1)},
      {"20240501", Timestamp::naive(2024, 5, 1)},
      {"2024-W18-3", Timestamp::naive(2024, 5, 1)},
      {"2024-05-01T10:00:00", Timestamp::naive(2024, 5, 1, 10)},
      {"2024-05-01 10:30", Timestamp::naive(2024, 5, 1, 10, 30)},
      {"2024-05-01T10:00:00.1234567", Timestamp::naive(2024, 5, 1, 10, 0, 0, 123456)},
      {"2024-05-01T10:00:00Z", Timestamp::naive(2024, 5, 1, 10)},
      {"2024-05-01T10:00:00+02:00", Timestamp::naive(2024, 5, 1, 8)},
      {"2024-05-01T01:00:00-03:30", Timestamp::naive(2024, 5, 1, 4, 30)},
      {"20240501T103015,5", Timestamp::naive(2024, 5, 1, 10, 30, 15, 500000)},
      {"2024-05-01.10:00:00", Timestamp::naive(2024, 5, 1, 10)},
      {"2024-05-01T10.5", std::nullopt},
      {"2024-05-01T10:30.5", std::nullopt},
      {"20240501T1030,5Z", std::nullopt},
      {"", std::nullopt},
      {" 2024-05-01", std::nullopt},
      {"2024", std::nullopt},
      {"2024-05", std::nullopt},
      {"2024-122", std::nullopt},
      {"10:00", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_temporal_bound(c.text), c.expected);
  }
}

}  // namespace
}  // namespace korvel::memory::backend
