// Costs of the MCP client.
//
// BM_McpStdioCallRoundTrip is one tools/call to the fixture server, which echoes; its floor
// BM_PipeRoundTripFloor sends the same bytes through process pipes to /bin/cat and reads them
// back, with no JSON (goal: within 1.5x, under 30 us); BM_FixtureServerLineRoundTrip shows how
// much of it the fixture server itself takes. BM_McpHttpCallRoundTrip is one tools/call
// over the HTTP transport to a loopback peer; its floor BM_McpHttpPostFloor is the same POST by
// HttpClient::request (goal: within 1.2x). BM_McpToolsList/1000 lists 1,000 tools over 10 pages
// (goal: under 10 ms). BM_McpSseBodyParse splits a 4 MiB body of 1 KB events (goal: 300 MB/s).
// BM_MinimalTextParts joins the text parts of one tool result in the minimal client's provider
// (goal: linear, 40,000 parts within 5x of 10,000).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "korvel/async/async.hpp"
#include "korvel/host/json.hpp"
#include "korvel/infrastructure/http/client.hpp"
#include "korvel/infrastructure/process/process.hpp"
#include "korvel/mcp/provider.hpp"
#include "korvel/tools/mcp/internal/sse_body.hpp"
#include "korvel/tools/mcp/mcp.hpp"
#include "peers/http_peer.hpp"

namespace {

namespace ka = korvel::async;
namespace kh = korvel::infrastructure::http;
namespace kp = korvel::infrastructure::process;
namespace mcp = korvel::tools::mcp;
using korvel::Value;

const Value kArguments = {{"text", "hello from the benchmark"}};

std::string call_line(std::int64_t id) {
  return korvel::json_dumps(Value{{"jsonrpc", "2.0"},
                                  {"id", id},
                                  {"method", "tools/call"},
                                  {"params", {{"name", "echo"}, {"arguments", kArguments}}}}) +
         "\n";
}

// Writes a tools/call line to `program` and reads its answer line back, once per iteration, with
// no JSON on this side.
void line_round_trips(benchmark::State& state, std::string program) {
  ka::run([&]() -> ka::Task<void> {
    auto child = kp::Process::spawn({std::move(program)});
    std::string line = call_line(1);
    for (auto _ : state) {
      co_await child.stdin_pipe().write(line);
      benchmark::DoNotOptimize(co_await child.stdout_pipe().read_line());
    }
    co_await child.stop(3000.0);
  }());
}

void BM_PipeRoundTripFloor(benchmark::State& state) { line_round_trips(state, "/bin/cat"); }
BENCHMARK(BM_PipeRoundTripFloor)->UseRealTime();

// Not a goal: the fixture server's own share of a call.
void BM_FixtureServerLineRoundTrip(benchmark::State& state) {
  line_round_trips(state, KORVEL_MCP_FIXTURE_SERVER);
}
BENCHMARK(BM_FixtureServerLineRoundTrip)->UseRealTime();

void BM_McpStdioCallRoundTrip(benchmark::State& state) {
  ka::run([&]() -> ka::Task<void> {
    mcp::MCPSession session(
        std::make_shared<mcp::StdioTransport>(std::vector<std::string>{KORVEL_MCP_FIXTURE_SERVER}));
    co_await session.initialize();
    for (auto _ : state) benchmark::DoNotOptimize(co_await session.tools_call("echo", kArguments));
    co_await session.close();
  }());
}
BENCHMARK(BM_McpStdioCallRoundTrip)->UseRealTime();

// Not a goal: the same call to the real server-everything over stdio, when it is installed.
void BM_McpStdioEverythingEcho(benchmark::State& state) {
#ifdef KORVEL_MCP_PEERS_DIR
  auto script = std::filesystem::path(KORVEL_MCP_PEERS_DIR) / "@modelcontextprotocol" /
                "server-everything" / "dist" / "index.js";
  if (!std::filesystem::exists(script)) {
    state.SkipWithError("server-everything is not installed (npm ci of tests/peers/mcp)");
    return;
  }
  ka::run([&]() -> ka::Task<void> {
    mcp::MCPSession session(std::make_shared<mcp::StdioTransport>(
        std::vector<std::string>{"node", script.string(), "stdio"}));
    co_await session.initialize();
    Value arguments = {{"message", "hello from the benchmark"}};
    for (auto _ : state) benchmark::DoNotOptimize(co_await session.tools_call("echo", arguments));
    co_await session.close();
  }());
#else
  state.SkipWithError("built without the tests' npm servers");
#endif
}
BENCHMARK(BM_McpStdioEverythingEcho)->UseRealTime();

void BM_McpToolsList(benchmark::State& state) {
  ka::run([&]() -> ka::Task<void> {
    mcp::MCPSession session(std::make_shared<mcp::StdioTransport>(std::vector<std::string>{
        KORVEL_MCP_FIXTURE_SERVER, "--pages=" + std::to_string(state.range(0) / 100)}));
    co_await session.initialize();
    for (auto _ : state) benchmark::DoNotOptimize((co_await session.tools_list()).size());
    co_await session.close();
  }());
}
BENCHMARK(BM_McpToolsList)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

// A loopback peer answering every tools/call with the same JSON reply, uncompressed.
korvel::test::HttpPeer& echo_peer() {
  static korvel::test::HttpPeer peer;
  static bool ready = [] {
    peer.handle("/mcp", [](const httplib::Request& request, httplib::Response& response) {
      auto id = nlohmann::json::parse(request.body).value("id", 0);
      response.set_content(
          nlohmann::json{
              {"jsonrpc", "2.0"},
              {"id", id},
              {"result", {{"content", {{{"type", "text"}, {"text", "hello from the benchmark"}}}}}}}
              .dump(),
          "application/octet-stream");
    });
    return true;
  }();
  (void)ready;
  return peer;
}

void BM_McpHttpPostFloor(benchmark::State& state) {
  auto& peer = echo_peer();
  ka::run([&]() -> ka::Task<void> {
    kh::HttpClient client;
    std::string body = call_line(1);
    for (auto _ : state) {
      kh::HttpRequest request{.method = "POST", .url = peer.url("/mcp"), .body = body};
      request.headers.add("Content-Type", "application/json");
      request.headers.add("Accept", "application/json, text/event-stream");
      benchmark::DoNotOptimize((co_await client.request(std::move(request))).body.size());
    }
  }());
}
BENCHMARK(BM_McpHttpPostFloor)->UseRealTime();

void BM_McpHttpCallRoundTrip(benchmark::State& state) {
  auto& peer = echo_peer();
  ka::run([&]() -> ka::Task<void> {
    auto transport = std::make_shared<mcp::HTTPTransport>(peer.url("/mcp"));
    co_await transport->start();
    // The handshake is not needed by the peer; the calls go straight through a session's
    // transport as the session would send them.
    std::int64_t id = 0;
    for (auto _ : state) {
      ++id;
      co_await transport->send(Value{{"jsonrpc", "2.0"},
                                     {"id", id},
                                     {"method", "tools/call"},
                                     {"params", {{"name", "echo"}, {"arguments", kArguments}}}});
      benchmark::DoNotOptimize(co_await transport->receive());
    }
    co_await transport->close();
  }());
}
BENCHMARK(BM_McpHttpCallRoundTrip)->UseRealTime();

void BM_McpSseBodyParse(benchmark::State& state) {
  std::string event =
      "event: message\ndata: " +
      korvel::json_dumps(
          Value{{"jsonrpc", "2.0"}, {"id", 1}, {"result", {{"text", std::string(940, 'x')}}}}) +
      "\n\n";
  std::string body;
  while (body.size() < (4u << 20)) body += event;
  for (auto _ : state) benchmark::DoNotOptimize(mcp::internal::sse_payloads(body).size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_McpSseBodyParse)->Unit(benchmark::kMillisecond);

void BM_MinimalTextParts(benchmark::State& state) {
  Value parts = Value::array();
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    parts.push_back(Value{{"type", "text"}, {"text", "abcdefghij"}});
  }
  const Value result{{"content", std::move(parts)}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(korvel::mcp::MCPToolProvider::extract_content(result));
  }
}
BENCHMARK(BM_MinimalTextParts)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace
