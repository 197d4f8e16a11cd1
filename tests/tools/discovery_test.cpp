#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/errors/tool.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/tools/observability.hpp"
#include "korvel/tools/provider_backed_tool.hpp"
#include "korvel/tools/runtime.hpp"
#include "support/log_records.hpp"
#include "tools/tool_test_support.hpp"

namespace korvel::tools {
namespace {

using testing::descriptor;
using testing::ListProvider;

std::vector<std::string> names(const std::vector<ToolDescriptor>& found) {
  std::vector<std::string> out;
  for (const auto& d : found) out.push_back(d.name + "@" + d.provider);
  return out;
}

class Discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    auto off = descriptor("off", "first");
    off.enabled = false;
    auto net = descriptor("web_search", "first");
    net.category = ToolCategory::NETWORK;
    net.description = "Search the web";
    runtime_.provider_registry().register_(
        std::make_shared<ListProvider>("second", 60, std::vector{descriptor("shared", "second")}));
    runtime_.provider_registry().register_(std::make_shared<ListProvider>(
        "first", 50, std::vector{descriptor("shared", "first"), off, net}));
    runtime_.provider_registry().register_(std::make_shared<ListProvider>(
        "sick", 10, std::vector{descriptor("hidden", "sick")}, false));
  }
  std::vector<std::string> discover(ToolDiscoveryQuery query) {
    return names(async::run(runtime_.discover(std::move(query))));
  }
  ToolRuntime runtime_;
};

TEST_F(Discovery, FiltersHealthyProvidersInPriorityOrder) {
  logging::LogCapture capture;
  EXPECT_EQ(discover({}),
            (std::vector<std::string>{"shared@first", "web_search@first", "shared@second"}));
  EXPECT_EQ(
      korvel::test_support::messages_from(capture, "korvel.tools.runtime"),
      std::vector<std::string>{"tool provider sick skipped by discover(): health check failed"});
  EXPECT_EQ(discover({.name = "", .provider = "", .enabled = false}).size(), 4u);
  EXPECT_EQ(discover({.category = ToolCategory::NETWORK}),
            std::vector<std::string>{"web_search@first"});
  EXPECT_EQ(discover({.provider = "second"}), std::vector<std::string>{"shared@second"});
  EXPECT_EQ(discover({.top_k = 1}).size(), 3u);
  EXPECT_EQ(discover({.search_text = "web search", .top_k = 1}),
            std::vector<std::string>{"web_search@first"});
  EXPECT_EQ(names(async::run(runtime_.list_tools({.provider = "first", .enabled = false}))),
            (std::vector<std::string>{"shared@first", "off@first", "web_search@first"}));
  // describe resolves as a call would, health aside.
  EXPECT_EQ(async::run(runtime_.describe("hidden"))->provider, "sick");
  EXPECT_EQ(async::run(runtime_.describe("shared"))->provider, "first");
  EXPECT_FALSE(async::run(runtime_.describe("nothing")));
}

TEST_F(Discovery, RefusesFieldsItDoesNotHonour) {
  try {
    discover({.capabilities = ToolCapability{}, .tags = {"x"}});
    ADD_FAILURE();
  } catch (const ValueError& e) {
    EXPECT_EQ(std::string(e.what()).substr(0, 55),
              "ToolDiscoveryQuery.tags is not honoured by discover(): ");
  }
  EXPECT_THROW(discover({.capabilities = ToolCapability{}}), ValueError);
  EXPECT_THROW(discover({.search_text = " !"}), ValueError);
  EXPECT_TRUE(names(async::run(ToolRuntime().discover({.search_text = "web"}))).empty());
}

TEST(ProviderBackedTool, GoesThroughTheRuntime) {
  auto runtime = std::make_shared<ToolRuntime>(ToolRuntimeOptions{
      .policy =
          std::make_shared<ToolExecutionPolicy>(ToolExecutionPolicy{.retry = {.max_retries = 0}})});
  auto guarded = descriptor("g", "");
  guarded.required_permissions = {"tool:g:run"};
  runtime->provider_registry().register_(
      std::make_shared<ListProvider>("p", 50, std::vector{guarded}));
  auto record = std::make_shared<ToolDescriptor>(guarded);
  record->required = true;

  ProviderBackedTool ungranted(runtime, record);
  EXPECT_FALSE(ungranted.required());
  EXPECT_EQ(ungranted.required_permissions(), Value::array({"tool:g:run"}));
  EXPECT_THROW(async::run(ungranted.execute(Value::object())), errors::ToolPermissionDeniedError);

  ProviderBackedTool granted(runtime, record, {.permissions = {"tool:g:*"}});
  const Value out = async::run(granted.execute(Value{{"x", 1}}));
  EXPECT_EQ(out["by"], "p");

  record->provider = "elsewhere";
  EXPECT_THROW(async::run(granted.execute(Value::object())), errors::ToolProviderMismatchError);
}

TEST(ToolObservability, SummarisesRecordedResults) {
  ToolObservability stats;
  const Value empty{{"total", 0}, {"success", 0}, {"failure", 0}, {"avg_latency_ms", 0.0}};
  EXPECT_EQ(stats.get_stats(), empty);
  auto& log = stats.executions();
  stats.record_execution(
      {.call_id = "1", .tool_name = "search", .success = true, .latency_ms = 10});
  stats.record_execution({.call_id = "2",
                          .tool_name = "search",
                          .success = false,
                          .error_code = "ValueError",
                          .latency_ms = 30});
  stats.record_execution({.call_id = "3", .tool_name = "Search", .success = true, .latency_ms = 5});
  EXPECT_EQ(log.size(), 3u);
  EXPECT_EQ(stats.get_stats("search"),
            (Value{{"total", 2}, {"success", 1}, {"failure", 1}, {"avg_latency_ms", 20.0}}));
  EXPECT_EQ(stats.get_stats("")["total"], 3);
  EXPECT_EQ(stats.get_stats("nothing"), empty);
}

}  // namespace
}  // namespace korvel::tools
