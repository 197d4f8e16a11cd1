#include "korvel/async/internal/live_requests.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel::async::internal {
namespace {

// The live requests among 1..`made` as text, "1 3-4" style runs read back one by one.
std::string live_of(const LiveRequests& live) {
  std::string out;
  for (CancelRequest request = 1; request <= live.last(); ++request) {
    // Alive when the newest live request up to it is itself.
    if (live.newest_up_to(request) == request)
      out += (out.empty() ? "" : " ") + std::to_string(request);
  }
  return out;
}

TEST(LiveRequests, WithdrawsEachRequestOnceInAnyOrder) {
  struct Case {
    const char* name;
    int made;
    std::vector<CancelRequest> withdrawn;
    std::string live;
    bool any_after_2;
  };
  const Case cases[] = {
      {"none withdrawn", 4, {}, "1 2 3 4", true},
      {"the newest, then the next", 4, {4, 3}, "1 2", false},
      {"the oldest", 4, {1}, "2 3 4", true},
      {"one inside, then the ones above it", 5, {3, 5, 4}, "1 2", false},
      {"inside twice, then what lies between", 7, {3, 5, 4, 6}, "1 2 7", true},
      {"the newest while older runs wait", 6, {2, 4, 6, 5}, "1 3", true},
      {"a withdrawn one again, and one never made", 3, {2, 2, 9, 0}, "1 3", true},
      {"all", 3, {2, 1, 3}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveRequests live;
    for (int i = 0; i < c.made; ++i) live.add();
    int withdrawals = 0;
    for (CancelRequest request : c.withdrawn) withdrawals += live.withdraw(request) ? 1 : 0;
    EXPECT_EQ(live_of(live), c.live);
    EXPECT_EQ(live.size(), c.made - withdrawals);
    EXPECT_EQ(live.any_after(2), c.any_after_2);
    EXPECT_EQ(live.last(), static_cast<CancelRequest>(c.made));
  }
}

TEST(LiveRequests, ANewRequestAfterAWithdrawnNewestStartsARunOfItsOwn) {
  LiveRequests live;
  live.add();
  live.add();
  EXPECT_TRUE(live.withdraw(2));
  EXPECT_EQ(live.add(), 3u);  // numbers are never reused
  EXPECT_EQ(live_of(live), "1 3");
  EXPECT_EQ(live.newest_up_to(2), 1u);
  EXPECT_TRUE(live.withdraw(3));
  EXPECT_TRUE(live.withdraw(1));
  EXPECT_EQ(live.size(), 0);
  EXPECT_FALSE(live.any_after(0));
  EXPECT_EQ(live.newest_up_to(3), std::nullopt);
}

}  // namespace
}  // namespace korvel::async::internal
