#include "korvel/plugins/health.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/logging/capture.hpp"
#include "support/log_records.hpp"

namespace korvel::plugins {
namespace {

using interfaces::HealthStatus;
using H = HealthStatus;

TEST(PluginHealthTracker, FoldsTheWorstStatusButAnErrorOnlyDegrades) {
  struct Row {
    std::vector<H> statuses;
    H overall;
  };
  for (const Row& row : std::vector<Row>{
           {{}, H::UNKNOWN},
           {{H::HEALTHY, H::HEALTHY}, H::HEALTHY},
           {{H::HEALTHY, H::UNKNOWN}, H::UNKNOWN},
           {{H::UNKNOWN, H::DEGRADED}, H::DEGRADED},
           {{H::DEGRADED, H::UNHEALTHY}, H::UNHEALTHY},
           {{H::ERROR}, H::DEGRADED},
           {{H::ERROR, H::UNHEALTHY}, H::DEGRADED},
       }) {
    PluginHealthTracker tracker;
    for (std::size_t i = 0; i < row.statuses.size(); ++i) {
      tracker.set_status("p" + std::to_string(i), row.statuses[i]);
    }
    SCOPED_TRACE(row.statuses.size());
    EXPECT_EQ(tracker.aggregate(), row.overall);
  }
  PluginHealthTracker tracker;
  EXPECT_EQ(tracker.get_status("a"), H::UNKNOWN);
  tracker.set_status("a", H::ERROR);
  tracker.set_status("b", H::UNHEALTHY);
  tracker.remove("a");
  tracker.remove("never");
  EXPECT_EQ(tracker.get_status("a"), H::UNKNOWN);
  EXPECT_EQ(tracker.aggregate(), H::UNHEALTHY);
  tracker.set_status("b", H::HEALTHY);
  EXPECT_EQ(tracker.get_status("b"), H::HEALTHY);
}

TEST(ErrorBoundary, TurnsFailuresIntoEmptyResultsCountedAndLogged) {
  logging::LogCapture log;
  ErrorBoundary boundary("p");
  EXPECT_EQ(boundary.failure_count, 0);
  EXPECT_EQ(boundary.last_error, nullptr);
  int calls = 0;
  auto failing = [&](const std::string& message) -> int {
    ++calls;
    throw host::ValueError(message);
  };
  EXPECT_EQ(boundary.call(failing, "first"), std::nullopt);
  EXPECT_EQ(boundary.call(failing, "second"), std::nullopt);
  EXPECT_EQ(boundary.failure_count, 2);
  try {
    std::rethrow_exception(boundary.last_error);
  } catch (const host::ValueError& e) {
    EXPECT_STREQ(e.what(), "second");
  }
  EXPECT_EQ(test_support::messages_from(log, "korvel.plugins.lifecycle"),
            (std::vector<std::string>{"Plugin 'p' error: first", "Plugin 'p' error: second"}));

  EXPECT_EQ(boundary.call([](int a, int b) { return a * b; }, 6, 7), 42);
  EXPECT_EQ(boundary.failure_count, 0);
  EXPECT_NE(boundary.last_error, nullptr);  // a success keeps the last error

  for (int i = 0; i < 6; ++i) boundary.call(failing, "again");
  EXPECT_EQ(calls, 8);  // never refuses a call
  EXPECT_EQ(boundary.failure_count, 6);
  EXPECT_TRUE(boundary.call([] {}));
  EXPECT_EQ(boundary.failure_count, 0);
}

TEST(ErrorBoundary, LetsCancellationThrough) {
  ErrorBoundary boundary("p");
  EXPECT_THROW(boundary.call([] { throw async::CancelledError(); }), async::CancelledError);
  EXPECT_EQ(boundary.failure_count, 0);
  EXPECT_EQ(boundary.last_error, nullptr);
}

}  // namespace
}  // namespace korvel::plugins
