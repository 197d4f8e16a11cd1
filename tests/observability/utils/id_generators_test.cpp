#include "korvel/observability/utils/id_generators.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "korvel/host/errors.hpp"
#include "korvel/observability/utils/time_utils.hpp"

namespace korvel::observability::utils {
namespace {

bool is_canonical_uuid4(const std::string& id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (id[i] == '-')) return false;
    if (!dash && !std::isxdigit(static_cast<unsigned char>(id[i]))) return false;
    if (!dash && std::isupper(static_cast<unsigned char>(id[i]))) return false;
  }
  return id[14] == '4';
}

TEST(IdGenerators, GiveFreshCanonicalVersion4Uuids) {
  const std::pair<const char*, std::function<std::string()>> generators[] = {
      {"trace", generate_trace_id},
      {"span", generate_span_id},
      {"request", generate_request_id},
      {"audit event", generate_audit_event_id},
  };
  for (const auto& [name, generate] : generators) {
    SCOPED_TRACE(name);
    const std::string a = generate(), b = generate();
    EXPECT_TRUE(is_canonical_uuid4(a)) << a;
    EXPECT_NE(a, b);
  }
}

TEST(TimeUtils, DurationIsSignedUnroundedMilliseconds) {
  const host::Timestamp start = host::Timestamp::utc(2024, 5, 1, 12, 0, 0);
  EXPECT_EQ(duration_ms(start, start), 0.0);
  EXPECT_EQ(duration_ms(start, start.plus_ms(1500)), 1500.0);
  EXPECT_EQ(duration_ms(start, start.plus_ms(0.25)), 0.25);
  EXPECT_EQ(duration_ms(start, start.minus_ms(1000)), -1000.0);
  EXPECT_TRUE(now_utc().is_aware());
  EXPECT_THROW(duration_ms(start, host::Timestamp::naive(2024, 5, 1)), TypeError);
}

}  // namespace
}  // namespace korvel::observability::utils
