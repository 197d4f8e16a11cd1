#include "korvel/infrastructure/web/rate_limiter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "korvel/async/event_loop.hpp"
#include "korvel/async/handle.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/async/task.hpp"

namespace korvel::infrastructure::web {
namespace {

using Grants = std::vector<std::pair<std::string, double>>;  // host, loop time in seconds

// Whole milliseconds, so grant times compare exactly.
double now() { return std::round(async::current_loop().time()) / 1000.0; }

async::Task<void> take(RateLimiter* limiter, std::string host, Grants* grants) {
  co_await limiter->acquire(host);
  grants->emplace_back(host, now());
}

async::Task<Grants> in_sequence(std::vector<std::pair<double, std::string>> calls) {
  RateLimiter limiter;
  Grants grants;
  for (auto& [at, host] : calls) {
    if (at > now()) co_await async::sleep((at - now()) * 1000.0);
    co_await take(&limiter, host, &grants);
  }
  co_return grants;
}

TEST(RateLimiter, GrantsFivePerHostInAnyOneSecondWindow) {
  // Six back-to-back calls: the sixth waits until the first grant is one second old.
  EXPECT_EQ(async::run(in_sequence({{0, "a"}, {0, "a"}, {0, "a"}, {0, "a"}, {0, "a"}, {0, "a"}}),
                       {.virtual_time = true}),
            (Grants{{"a", 0}, {"a", 0}, {"a", 0}, {"a", 0}, {"a", 0}, {"a", 1}}));
  // The sixth arrives 0.4 s after the first grant: it waits 0.6 s and is recorded when it wakes.
  EXPECT_EQ(
      async::run(
          in_sequence(
              {{0, "a"}, {0.1, "a"}, {0.2, "a"}, {0.3, "a"}, {0.4, "a"}, {0.4, "a"}, {0.4, "a"}}),
          {.virtual_time = true}),
      (Grants{{"a", 0}, {"a", 0.1}, {"a", 0.2}, {"a", 0.3}, {"a", 0.4}, {"a", 1.0}, {"a", 1.1}}));
  // Grants older than a second no longer count; names in another case are other hosts.
  EXPECT_EQ(async::run(in_sequence({{0, "a"},
                                    {0, "a"},
                                    {0, "a"},
                                    {0, "a"},
                                    {0, "a"},
                                    {0, "A"},
                                    {1.5, "a"},
                                    {1.5, "a"},
                                    {1.5, "a"},
                                    {1.5, "a"},
                                    {1.5, "a"}}),
                       {.virtual_time = true}),
            (Grants{{"a", 0},
                    {"a", 0},
                    {"a", 0},
                    {"a", 0},
                    {"a", 0},
                    {"A", 0},
                    {"a", 1.5},
                    {"a", 1.5},
                    {"a", 1.5},
                    {"a", 1.5},
                    {"a", 1.5}}));
}

async::Task<Grants> other_host_waits_behind_a_sleeper() {
  RateLimiter limiter;
  Grants grants;
  for (int i = 0; i < 5; ++i) co_await take(&limiter, "a", &grants);
  auto sleeper = async::spawn(take(&limiter, "a", &grants));
  co_await async::sleep(100);
  co_await take(&limiter, "b", &grants);
  co_await sleeper;
  co_return grants;
}

TEST(RateLimiter, OneQueueForAllHosts) {
  const Grants grants = async::run(other_host_waits_behind_a_sleeper(), {.virtual_time = true});
  ASSERT_EQ(grants.size(), 7u);
  EXPECT_EQ(grants[5], (std::pair<std::string, double>{"a", 1.0}));
  EXPECT_EQ(grants[6], (std::pair<std::string, double>{"b", 1.0}));
}

async::Task<Grants> cancelled_call_records_nothing() {
  RateLimiter limiter;
  Grants grants;
  for (int i = 0; i < 5; ++i) co_await take(&limiter, "a", &grants);
  auto waiting = async::spawn(take(&limiter, "a", &grants));
  co_await async::sleep(200);
  waiting.cancel();
  co_await async::sleep(0);
  // Not recorded, and the lock is free again: "b" is granted at once.
  co_await take(&limiter, "b", &grants);
  co_await async::sleep(900);
  // Five grants of "a" at 0 have expired by 1.1; a cancelled call left no sixth behind.
  for (int i = 0; i < 5; ++i) co_await take(&limiter, "a", &grants);
  co_return grants;
}

TEST(RateLimiter, ACancelledCallRecordsNothingAndFreesTheLock) {
  const Grants grants = async::run(cancelled_call_records_nothing(), {.virtual_time = true});
  ASSERT_EQ(grants.size(), 11u);
  EXPECT_EQ(grants[5], (std::pair<std::string, double>{"b", 0.2}));
  for (std::size_t i = 6; i < 11; ++i) EXPECT_DOUBLE_EQ(grants[i].second, 1.1);
}

async::Task<std::vector<std::size_t>> hosts_held_over_time() {
  RateLimiter limiter;
  std::vector<std::size_t> held;
  for (int i = 0; i < 200; ++i) co_await limiter.acquire("host" + std::to_string(i) + ".example");
  co_await async::sleep(500);
  co_await limiter.acquire("host7.example");
  held.push_back(limiter.hosts_held());
  // No call comes any more: the hosts still go once their newest grant is a second old.
  co_await async::sleep(700);
  held.push_back(limiter.hosts_held());
  co_await async::sleep(400);
  held.push_back(limiter.hosts_held());
  co_return held;
}

TEST(RateLimiter, ForgetsAHostOnceItsNewestGrantLeavesTheWindow) {
  EXPECT_EQ(async::run(hosts_held_over_time(), {.virtual_time = true}),
            (std::vector<std::size_t>{200, 1, 0}));
}

async::Task<std::size_t> most_hosts_held_over_a_stream_of_new_hosts() {
  RateLimiter limiter;
  std::size_t most = 0;
  // A new host every millisecond for ten seconds: about a thousand are within the window at once.
  for (int i = 0; i < 10000; ++i) {
    co_await limiter.acquire("host" + std::to_string(i) + ".example");
    most = std::max(most, limiter.hosts_held());
    co_await async::sleep(1);
  }
  co_return most;
}

TEST(RateLimiter, HoldsWhatTheWindowHoldsNotEveryHostSeen) {
  const std::size_t most =
      async::run(most_hosts_held_over_a_stream_of_new_hosts(), {.virtual_time = true});
  EXPECT_GE(most, 1000u);
  EXPECT_LE(most, 1200u);
}

// A host that runs each request on a loop of its own: the first loop ends with the sweep still
// due, and the next one (often at the same address) is the one that must forget the hosts.
TEST(RateLimiter, ForgetsIdleHostsWhateverLoopTheCallsRunOn) {
  RateLimiter limiter;
  auto first = [&]() -> async::Task<void> {
    for (int i = 0; i < 200; ++i) co_await limiter.acquire("host" + std::to_string(i) + ".example");
  };
  auto later = [&]() -> async::Task<std::size_t> {
    co_await async::sleep(1500);
    co_await limiter.acquire("later.example");
    const std::size_t held_at_the_grant = limiter.hosts_held();
    co_await async::sleep(1500);
    EXPECT_EQ(limiter.hosts_held(), 0u);
    co_return held_at_the_grant;
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    async::run(first(), {.virtual_time = true});
    EXPECT_EQ(limiter.hosts_held(), 200u);
    EXPECT_EQ(async::run(later(), {.virtual_time = true}), 1u);
  }
}

}  // namespace
}  // namespace korvel::infrastructure::web
