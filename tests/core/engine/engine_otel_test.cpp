#include <gtest/gtest.h>

#include "korvel/async/run.hpp"
#include "korvel/core/engine/engine.hpp"
#include "korvel/core/types.hpp"
#include "korvel/middleware/pipeline.hpp"
#include "peers/otlp_peer.hpp"

namespace korvel::core {
namespace {

using test_support::peers::OtlpPeer;

async::Task<std::any> tool_result(std::any) { co_return std::any(std::string("done")); }

async::Task<void> one_tool_pass(Engine& engine) {
  co_await engine.start();
  auto pipeline = engine.container().get<middleware::MiddlewarePipeline>("middleware_pipeline");
  auto result = co_await pipeline->execute(ToolCall{.id = "c1", .name = "search"}, tool_result);
  EXPECT_EQ(std::any_cast<std::string>(result), "done");
  co_await engine.stop();
}

TEST(EngineOTel, StopFlushesTheRequestSpanAndDurationToTheReceiver) {
  OtlpPeer peer;
  auto config = std::make_shared<config::Config>();
  config->logging.level = "CRITICAL";
  config->observability.middleware_enabled = true;
  config->observability.otel_name = "engine-test";
  config->observability.exporters.insert_or_assign(
      "otel", observability::ExporterConfig{.type = "otlp", .endpoint = peer.origin()});
  Engine engine({.config = config});
  async::run(one_tool_pass(engine));

  std::optional<OtlpPeer::Tree> traces, metrics;
  for (const auto& request : peer.requests()) {
    if (request.path == "/v1/traces") traces = OtlpPeer::decode_traces(request.body);
    if (request.path == "/v1/metrics") metrics = OtlpPeer::decode_metrics(request.body);
  }
  ASSERT_TRUE(traces && metrics);
  auto span = (*traces)["1"][0]["2"][0]["2"][0];
  EXPECT_EQ(span["5"][0], "http.request");
  EXPECT_EQ(OtlpPeer::attributes(span, "9"), (OtlpPeer::Tree{{"request_type", "ToolCall"}}));
  EXPECT_EQ(OtlpPeer::attributes((*traces)["1"][0]["1"][0], "1"),
            (OtlpPeer::Tree{{"service.name", "engine-test"}}));
  auto metric = (*metrics)["1"][0]["2"][0]["2"][0];
  EXPECT_EQ(metric["1"][0], "request.duration_ms");
  auto point = metric["9"][0]["1"][0];
  EXPECT_EQ(point["4"][0], 1u);
  EXPECT_EQ(OtlpPeer::attributes(point, "9"),
            (OtlpPeer::Tree{{"status", "ok"}, {"request_type", "ToolCall"}}));
}

}  // namespace
}  // namespace korvel::core
