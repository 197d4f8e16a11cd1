#include "korvel/observability/context.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "korvel/async/gather.hpp"
#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::observability {
namespace {

TEST(ObservabilityContext, ScopesNestAndRestoreTheVeryPreviousRecord) {
  EXPECT_EQ(get_current_context(), nullptr);
  {
    auto outer = observability_context();
    const auto outer_ctx = get_current_context();
    ASSERT_EQ(outer_ctx, outer.context());
    EXPECT_EQ(outer_ctx->trace_id.size(), 36u);
    EXPECT_EQ(outer_ctx->span_id.size(), 36u);
    EXPECT_NE(outer_ctx->trace_id, outer_ctx->span_id);
    EXPECT_FALSE(outer_ctx->request_id || outer_ctx->conversation_id || outer_ctx->session_id);
    {
      auto inner = observability_context({.request_id = "", .session_id = "s"});
      EXPECT_NE(get_current_context()->trace_id, outer_ctx->trace_id);  // not inherited
      EXPECT_EQ(get_current_context()->request_id, "");
      EXPECT_EQ(get_current_context()->session_id, "s");
    }
    EXPECT_EQ(get_current_context(), outer_ctx);
    auto passed_on = observability_context({.trace_id = outer_ctx->trace_id});
    EXPECT_EQ(get_current_context()->trace_id, outer_ctx->trace_id);
    EXPECT_NE(get_current_context()->span_id, outer_ctx->span_id);
  }
  EXPECT_EQ(get_current_context(), nullptr);
  auto generated = observability_context({.trace_id = ""});
  EXPECT_EQ(generated.context()->trace_id.size(), 36u);
}

TEST(ObservabilityContext, AFailingBlockLeavesThePreviousContext) {
  auto outer = observability_context({.request_id = "r0"});
  try {
    auto inner = observability_context({.request_id = "r1"});
    throw ValueError("boom");
  } catch (const ValueError&) {
  }
  EXPECT_EQ(get_current_context(), outer.context());
}

async::Task<std::string> handle_request(std::string request_id, double pause_ms) {
  auto scope = observability_context({.request_id = request_id});
  co_await async::sleep(pause_ms);
  co_return *get_current_context()->request_id + "/" + scope.context()->trace_id;
}

async::Task<std::vector<std::string>> two_requests() {
  auto [a, b] = co_await async::gather(handle_request("a", 20), handle_request("b", 10));
  co_return std::vector<std::string>{a, b};
}

TEST(ObservabilityContext, ConcurrentTasksEachSeeTheirOwn) {
  const auto results = async::run(two_requests(), {.virtual_time = true});
  EXPECT_TRUE(results[0].starts_with("a/"));
  EXPECT_TRUE(results[1].starts_with("b/"));
  EXPECT_NE(results[0].substr(2), results[1].substr(2));
}

}  // namespace
}  // namespace korvel::observability
