#include "korvel/host/internal/take_prefix.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace korvel::host::internal {
namespace {

TEST(TakePrefix, FollowsListSliceRules) {
  const std::vector<int> five{1, 2, 3, 4, 5};
  struct Case {
    std::int64_t limit;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {3, {1, 2, 3}},
      {5, {1, 2, 3, 4, 5}},
      {500, {1, 2, 3, 4, 5}},
      {0, {}},
      {-1, {1, 2, 3, 4}},
      {-4, {1}},
      {-5, {}},
      {-9, {}},
      {std::numeric_limits<std::int64_t>::min(), {}},
      {std::numeric_limits<std::int64_t>::max(), {1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    EXPECT_EQ(take_prefix(five, c.limit), c.expected);
  }
  EXPECT_TRUE(take_prefix(std::vector<int>{}, -1).empty());
}

}  // namespace
}  // namespace korvel::host::internal
