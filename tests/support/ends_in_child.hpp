// A scenario that may crash or hang, run in a child process of its own: a crash or a hang then
// fails the calling test instead of ending or stalling the whole test run.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace korvel::test_support {

// Runs `scenario` in a child process, which is to answer an empty text (else what went wrong)
// within `bound`. What it answers, a crash, or the bound passing fails the test, with the child's
// report on its standard error. The bound only tells a hang from slow work: on a busy machine a
// scenario that commits a few hundred times can take a minute.
inline void expect_ends_in_child(const std::function<std::string()>& scenario,
                                 std::chrono::seconds bound = std::chrono::seconds(300)) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // The scenario starts once the watchdog runs: a thread still starting (allocating its
        // own state) when the scenario forks would leave the child's allocator taken for ever.
        std::promise<void> watching;
        std::thread([bound, &watching] {
          watching.set_value();
          std::this_thread::sleep_for(bound);
          std::fprintf(stderr, "hung: the scenario had not ended after %lld s\n",
                       static_cast<long long>(bound.count()));
          std::_Exit(2);
        }).detach();
        watching.get_future().wait();
        const std::string failure = scenario();
        if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
        std::_Exit(failure.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace korvel::test_support
