#include "korvel/core/container/provider.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace korvel::core {
namespace {

TEST(Provider, FirstCallsFromSeveralThreadsBuildOnce) {
  std::atomic<int> builds = 0;
  auto provider = make_singleton<int>("counter", [&builds] {
    ++builds;
    // Keeps the first build in progress while the other threads arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return std::make_shared<int>(7);
  });
  std::vector<std::shared_ptr<int>> seen(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = (*provider)(); });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(builds, 1);
  for (const auto& object : seen) EXPECT_EQ(object, seen[0]);
}

TEST(Provider, ConfigSelectorsReadThePathAtEachCall) {
  auto config = std::make_shared<ConfigProvider>();
  ConfigSelector options("memory.options", config, "memory.options");
  EXPECT_TRUE(options().is_null());
  config->load({{"memory", {{"options", {{"strategy", "hybrid"}}}}}});
  EXPECT_EQ(options(), (Value{{"strategy", "hybrid"}}));
  config->load({{"memory", "not a map"}});
  EXPECT_TRUE(options().is_null());
}

}  // namespace
}  // namespace korvel::core
