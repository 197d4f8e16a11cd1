// The tool runtime's two hot paths. BM_ToolExecuteLocal runs a local function tool through the
// whole single-call road: middleware (one pass-through layer), provider resolution, permission
// check, schema validation, the tool's circuit breaker, a time-out scope, the registry provider
// and the result. BM_DiscoverBm25 ranks a catalogue of 10,000 descriptors against one query
// on a prebuilt inverted index. Goals: under 5 µs per call, under 200 µs per query.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/middleware/pipeline.hpp"
#include "korvel/tools/tools.hpp"

namespace kt = korvel::tools;
namespace ka = korvel::async;

namespace {

class PassThrough : public korvel::middleware::Middleware {
 public:
  ka::Task<std::any> process(std::any request, korvel::middleware::Handler handler) override {
    co_return co_await handler(std::move(request));
  }
};

ka::Task<void> execute_local(benchmark::State& state) {
  auto registry = std::make_shared<kt::ToolRegistry>();
  registry->register_("add", kt::tool_class(kt::make_tool([](int a, int b) { return a + b; },
                                                          {.name = "add", .doc = "Adds."},
                                                          {kt::param("a"), kt::param("b")})));
  auto pipeline = std::make_shared<korvel::middleware::MiddlewarePipeline>();
  pipeline->add(std::make_shared<PassThrough>());
  kt::ToolRuntime runtime({.tool_registry = registry,
                           .validators = {std::make_shared<kt::SchemaValidator>()},
                           .middleware = pipeline});
  runtime.provider_registry().register_(std::make_shared<kt::RegistryProvider>(registry));
  auto context =
      std::make_shared<const kt::ToolContext>(kt::ToolContext{.user_permissions = {"tool:add:*"}});
  const korvel::core::ToolCall call{.id = "c", .name = "add", .arguments = {{"a", 2}, {"b", 3}}};
  for (auto _ : state) {
    kt::ToolRuntimeResult result = co_await runtime.execute(call, context);
    if (!result.success) state.SkipWithError("the call failed");
    benchmark::DoNotOptimize(result);
  }
}

void BM_ToolExecuteLocal(benchmark::State& state) { ka::run(execute_local(state)); }
BENCHMARK(BM_ToolExecuteLocal);

std::vector<kt::ToolDescriptor> catalogue(int size) {
  static const std::vector<std::string> words = {
      "search", "web",   "weather",  "forecast", "file",      "read",    "write",     "database",
      "query",  "shell", "command",  "time",     "clock",     "convert", "image",     "resize",
      "email",  "send",  "calendar", "event",    "translate", "text",    "summarise", "page"};
  std::vector<kt::ToolDescriptor> out;
  out.reserve(static_cast<std::size_t>(size));
  for (int i = 0; i < size; ++i) {
    const auto w = [&](int k) { return words[static_cast<std::size_t>((i * 7 + k * 13) % 24)]; };
    out.push_back({.name = w(0) + "_" + w(1) + "_" + std::to_string(i),
                   .description = "Tool " + std::to_string(i) + " to " + w(2) + " the " + w(3) +
                                  " and " + w(4) + " a " + w(5),
                   .tags = {w(6), w(7)}});
  }
  return out;
}

void BM_DiscoverBm25(benchmark::State& state) {
  const auto descriptors = catalogue(10'000);
  const kt::Bm25Index index(descriptors);
  for (auto _ : state) {
    auto ranked = index.search("search the web for the weather forecast", 10);
    benchmark::DoNotOptimize(ranked);
  }
}
BENCHMARK(BM_DiscoverBm25)->Unit(benchmark::kMicrosecond);

}  // namespace
