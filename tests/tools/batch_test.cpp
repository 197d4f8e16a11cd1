#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/tools/runtime.hpp"
#include "support/handled_cancel.hpp"
#include "tools/tool_test_support.hpp"

namespace korvel::tools {
namespace {

// Tools named by their cost ("0.5" costs 0.5); each call sleeps by its "ms" argument and logs
// its start and end. "unknown" is served by none; asking about "cancels" ends with a CancelledError
// of the provider's own.
class CostedProvider : public ToolProvider {
 public:
  std::vector<std::string> log;
  std::string name() const override { return "costed"; }
  int priority() const override { return 50; }
  async::Task<bool> has_tool(std::string name) override {
    if (name == "cancels") throw async::CancelledError();
    co_return name != "unknown";
  }
  async::Task<ToolDescriptor> describe(std::string name) override {
    ToolDescriptor d = testing::descriptor(name, "costed");
    d.capabilities = ToolCapability{.cost_per_invocation = std::stod(name)};
    d.required_permissions =
        name == "9" ? std::vector<std::string>{"tool:x:run"} : std::vector<std::string>{};
    co_return d;
  }
  async::Task<std::vector<ToolDescriptor>> list_tools() override { co_return {}; }
  async::Task<bool> health_check() override { co_return true; }
  async::Task<Value> execute(core::ToolCall call, ToolContextPtr) override {
    log.push_back("start " + call.id);
    co_await async::sleep(call.arguments.value("ms", 0.0));
    log.push_back("end " + call.id);
    co_return call.id;
  }
};

core::ToolCall call(std::string id, std::string tool, double ms = 0) {
  return {.id = std::move(id), .name = std::move(tool), .arguments = Value{{"ms", ms}}};
}

std::vector<std::string> codes(const std::vector<ToolRuntimeResult>& results) {
  std::vector<std::string> out;
  for (const auto& r : results) out.push_back(r.success ? "ok" : r.error_code.value_or("?"));
  return out;
}

TEST(ExecuteBatch, BudgetAdmitsInOrderAndLaterCheaperCallsFit) {
  struct Case {
    double budget;
    std::vector<std::string> tools;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {1.0, {"0.5", "0.75", "0.25"}, {"ok", "ToolBudgetExceededError", "ok"}},
      {1.0, {"0.5", "0.5"}, {"ok", "ok"}},  // landing on the limit is admitted
      {1.0, {"0.6", "0.6"}, {"ok", "ToolBudgetExceededError"}},
      {0.0, {"0", "0.1"}, {"ok", "ToolBudgetExceededError"}},
      {-1.0, {"0", "unknown"}, {"ToolBudgetExceededError", "ToolBudgetExceededError"}},
      {1.0, {"unknown"}, {"ToolNotFoundError"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.budget);
    auto provider = std::make_shared<CostedProvider>();
    auto policy =
        std::make_shared<ToolExecutionPolicy>(ToolExecutionPolicy{.budget_limit = c.budget});
    ToolRuntime runtime({.policy = policy});
    runtime.provider_registry().register_(provider);
    std::vector<core::ToolCall> calls;
    for (std::size_t i = 0; i < c.tools.size(); ++i)
      calls.push_back(call(std::to_string(i), c.tools[i]));
    const auto results = async::run(runtime.execute_batch(calls, nullptr), {.virtual_time = true});
    EXPECT_EQ(codes(results), c.expected);
    for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i].call_id, calls[i].id);
  }
  auto policy = std::make_shared<ToolExecutionPolicy>(ToolExecutionPolicy{.budget_limit = 1.0});
  ToolRuntime runtime({.policy = policy});
  runtime.provider_registry().register_(std::make_shared<CostedProvider>());
  const auto results =
      async::run(runtime.execute_batch({call("a", "0.5"), call("b", "0.75")}, nullptr),
                 {.virtual_time = true});
  EXPECT_EQ(results[1].error_message, "Tool '0.75' exceeded budget: 1.25 > 1.0");
  EXPECT_EQ(results[1].provider, "costed");
  EXPECT_EQ(results[1].latency_ms, 0.0);
}

TEST(ExecuteBatch, BoundsConcurrencyAndKeepsInputOrder) {
  struct Case {
    std::optional<int> limit;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {1, {"start a", "end a", "start b", "end b"}},
      {0, {"start a", "start b", "end b", "end a"}},
      {std::nullopt, {"start a", "start b", "end b", "end a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit.value_or(-99));
    auto provider = std::make_shared<CostedProvider>();
    auto policy =
        std::make_shared<ToolExecutionPolicy>(ToolExecutionPolicy{.max_concurrent = c.limit});
    ToolRuntime runtime({.policy = policy});
    runtime.provider_registry().register_(provider);
    const auto results =
        async::run(runtime.execute_batch({call("a", "0", 20), call("b", "0", 10)}, nullptr),
                   {.virtual_time = true});
    EXPECT_EQ(provider->log, c.log);
    EXPECT_EQ(results[0].output, "a");
    EXPECT_EQ(results[1].output, "b");
  }
  ToolRuntime runtime;
  EXPECT_TRUE(async::run(runtime.execute_batch({}, nullptr)).empty());
}

TEST(ExecuteBatch, ARefusedCallBecomesItsOwnFailedResult) {
  // Whatever the caller handled before the batch.
  for (const bool handled_before : {false, true}) {
    SCOPED_TRACE(handled_before ? "caller that handled a cancel before" : "fresh caller");
    auto provider = std::make_shared<CostedProvider>();
    ToolRuntime runtime;
    runtime.provider_registry().register_(provider);
    const auto results = async::run(
        test_support::by_caller(handled_before,
                                runtime.execute_batch({call("a", "0", 10), call("b", "9"),
                                                       call("c", "unknown"), call("d", "cancels")},
                                                      nullptr)),
        {.virtual_time = true});
    EXPECT_EQ(codes(results), (std::vector<std::string>{"ok", "ToolPermissionDeniedError",
                                                        "ToolNotFoundError", "CancelledError"}));
    EXPECT_EQ(results[1].error_message, "Permission denied for tool '9'");
    EXPECT_EQ(results[3].error_message, "");
    EXPECT_EQ(provider->log, (std::vector<std::string>{"start a", "end a"}));
  }
}

TEST(ExecuteBatch, TheCallersCancelEndsTheBatchAtOnceWhateverItHandledBefore) {
  auto provider = std::make_shared<CostedProvider>();
  ToolRuntime runtime;
  runtime.provider_registry().register_(provider);
  EXPECT_TRUE(async::run(
      test_support::cancelled_at_once_after_a_handled_cancel(
          runtime.execute_batch({call("a", "0", 1000), call("b", "0", 1000)}, nullptr), 10),
      {.virtual_time = true}));
}

}  // namespace
}  // namespace korvel::tools
