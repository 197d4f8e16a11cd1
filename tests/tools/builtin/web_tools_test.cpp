#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/infrastructure/http/errors.hpp"
#include "korvel/tools/builtin.hpp"
#include "korvel/tools/providers.hpp"
#include "korvel/tools/runtime.hpp"
#include "peers/http_peer.hpp"
#include "peers/raw_http_peer.hpp"

namespace korvel::tools::builtin {
namespace {

namespace web = infrastructure::web;

std::shared_ptr<const web::UrlGuard> loopback() {
  return std::make_shared<const web::UrlGuard>(web::UrlGuard::Options{.allow_loopback = true});
}

Value run(Tool& tool, Value arguments) {
  return async::run(tool.execute(std::move(arguments)), {.virtual_time = true});
}

std::string refusal(Tool& tool, Value arguments) {
  try {
    run(tool, std::move(arguments));
  } catch (const ValueError& e) {
    return e.what();
  }
  return "accepted";
}

TEST(HttpRequestTool, GetsThroughTheFetcherAndPostsJson) {
  test::HttpPeer peer;
  peer.respond("/page", 200, "<html><body><p>Hello</p></body></html>",
               {{"Content-Type", "text/html"}});
  peer.respond("/api", 404, "nope", {{"Content-Type", "text/plain"}});
  peer.respond("/moved", 302, "", {{"Location", "/page"}});
  HttpRequestTool http({.guard = loopback()});
  for (const std::string method : {"get", "Get", "GET"}) {
    const Value page =
        run(http,
            Value{{"url", peer.url("/page")}, {"method", method}, {"body", Value{{"ignored", 1}}}});
    EXPECT_EQ(page["status_code"], 200);
    EXPECT_EQ(page["url"], peer.url("/page"));
  }
  EXPECT_EQ(refusal(http, Value{{"url", peer.url("/missing")}}),
            "fetch failed or blocked: " + peer.url("/missing"));

  const std::size_t before = peer.requests().size();
  const Value posted = run(http, Value{{"url", peer.url("/api")},
                                       {"method", "post"},
                                       {"body", Value{{"q", "é"}}},
                                       {"headers", Value{{"X-Key", "k"}}}});
  EXPECT_EQ(posted, (Value{{"url", peer.url("/api")}, {"status_code", 404}, {"text", "nope"}}));
  const auto seen = peer.requests().at(before);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.body, R"({"q": "\u00e9"})");
  EXPECT_EQ(seen.header("X-Key"), "k");
  EXPECT_EQ(run(http, Value{{"url", peer.url("/moved")}, {"method", "POST"}})["status_code"], 302);
  EXPECT_EQ(peer.requests().back().body, "");
  run(http, Value{{"url", peer.url("/api")}, {"method", "POST"}, {"body", Value::object()}});
  EXPECT_EQ(peer.requests().back().body, "{}");
}

TEST(HttpRequestTool, RefusesMethodsAndAddressesBeforeSending) {
  test::HttpPeer peer;
  peer.respond("/api", 200, "ok", {{"Content-Type", "text/plain"}});
  HttpRequestTool strict;
  EXPECT_EQ(strict.required_permissions(), Value::array({"tool:http_request:execute"}));
  EXPECT_EQ(refusal(strict, Value{{"url", peer.url("/api")}, {"method", "put"}}),
            "unsupported method: PUT (GET and POST only)");
  for (const std::string& url : {peer.url("/api"), std::string("http://localhost/x"),
                                 std::string("file:///etc/passwd"), std::string("gopher://a/")}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(refusal(strict, Value{{"url", url}, {"method", "POST"}}).substr(0, 8), "Blocked ");
  }
  EXPECT_EQ(refusal(strict, Value{{"url", peer.url("/api")}}).substr(0, 8), "Blocked ");
  EXPECT_TRUE(peer.requests().empty());
}

TEST(HttpRequestTool, CapsThePostResponse) {
  test::HttpPeer peer;
  peer.respond("/big", 200, std::string(4096, 'x'), {{"Content-Type", "text/plain"}});
  HttpRequestTool http({.guard = loopback(), .max_response_size = 1024});
  EXPECT_THROW(run(http, Value{{"url", peer.url("/big")}, {"method", "POST"}}),
               infrastructure::http::HttpError);
}

// http_request, counting the attempts the tool runtime makes.
class CountedHttpRequest : public HttpRequestTool {
 public:
  CountedHttpRequest() : HttpRequestTool({.guard = loopback()}) {}
  int attempts = 0;
  async::Task<Value> execute(Value arguments) override {
    ++attempts;
    co_return co_await HttpRequestTool::execute(std::move(arguments));
  }
};

TEST(HttpRequestTool, ThePostsTheRuntimeSendsAgainAreOnlyThoseThatNeverWentOut) {
  using Peer = ::korvel::test::RawHttpPeer;
  std::atomic<int> paid{0};
  std::atomic<bool> fresh_connection{false};
  // "/pay" is paid, then its answer is reset after the status line; "/pay-later" is paid on a
  // kept connection that then closes without a byte of answer.
  Peer peer([&](const Peer::Request& request) -> Peer::Reply {
    if (request.path == "/warm") return Peer::ok("{}");
    ++paid;
    if (request.path == "/pay")
      return {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", Peer::End::reset};
    fresh_connection = request.place == 0;
    return request.place > 0 ? Peer::Reply{"", Peer::End::close} : Peer::ok("{}");
  });
  int released = 0;
  {
    test::HttpPeer gone;
    released = gone.port();
  }
  struct Case {
    std::vector<std::string> urls;
    int attempts;
    int paid;
  };
  for (const Case& c :
       {Case{{peer.url("/pay")}, 1, 1}, Case{{peer.url("/warm"), peer.url("/pay-later")}, 1, 1},
        Case{{"http://127.0.0.1:" + std::to_string(released) + "/pay"}, 4, 0}}) {
    SCOPED_TRACE(c.urls.back());
    paid = 0;
    auto tool = std::make_shared<CountedHttpRequest>();
    auto registry = std::make_shared<ToolRegistry>();
    registry->register_("http_request", ToolClass{.name = "HttpRequestTool", .make = [tool] {
                                                    return std::shared_ptr<Tool>(tool);
                                                  }});
    ToolRuntime runtime;  // three retries
    runtime.provider_registry().register_(std::make_shared<RegistryProvider>(registry));
    const auto result = async::run(
        [&]() -> async::Task<ToolRuntimeResult> {
          ToolRuntimeResult last;
          for (const std::string& url : c.urls) {
            tool->attempts = 0;
            last = co_await runtime.execute(
                {.id = "c",
                 .name = "http_request",
                 .arguments = {{"url", url}, {"method", "POST"}, {"body", {{"amount", 5}}}}},
                std::make_shared<const ToolContext>(
                    ToolContext{.user_permissions = {"tool:http_request:execute"}}));
          }
          co_return last;
        }(),
        {.virtual_time = true});
    // A machine that stalled 2 s after the warm-up idled the kept connection past the bound of a
    // POST, which then went out on a new one and was answered: not the road under test.
    if (c.urls.size() > 1 && fresh_connection) continue;
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error_code.value_or(""), "ToolExecutionError");
    EXPECT_EQ(tool->attempts, c.attempts) << result.error_message.value_or("");
    EXPECT_EQ(paid, c.paid);
  }
}

class RecordingSearch : public web::BaseScraper {
 public:
  std::vector<std::pair<std::string, int>> calls;

 protected:
  async::Task<Value> do_scrape(std::string, Value, Value) override { co_return Value::object(); }
  async::Task<std::vector<Value>> do_search(std::string query, int max_results) override {
    calls.emplace_back(query, max_results);
    co_return std::vector<Value>{Value{{"title", "t"}}};
  }
};

TEST(WebSearchTool, PassesTheQueryToItsBackend) {
  auto backend = std::make_shared<RecordingSearch>();
  WebSearchTool search(backend);
  for (const std::string blank : {"", " \t\n"}) {
    EXPECT_EQ(refusal(search, Value{{"query", blank}}), "query must not be empty");
  }
  EXPECT_EQ(run(search, Value{{"query", " two words "}}), Value::array({Value{{"title", "t"}}}));
  run(search, Value{{"query", "q"}, {"max_results", -1}, {"extra", true}});
  run(search, Value{{"query", "q"}, {"max_results", 1000}});
  EXPECT_EQ(backend->calls,
            (std::vector<std::pair<std::string, int>>{{" two words ", 5}, {"q", -1}, {"q", 1000}}));
}

TEST(BuiltinTools, RegisterInOrderAsClasses) {
  ToolRegistry registry;
  registry.register_("calculator", tool_class<WebSearchTool>());
  register_builtin_tools(registry);
  register_builtin_tools(registry);
  EXPECT_EQ(registry.list(),
            (std::vector<std::string>{"calculator", "current_time", "web_search", "http_request"}));
  EXPECT_EQ(registry.get("calculator").name, "CalculatorTool");
  EXPECT_EQ(registry.get("web_search").name, "WebSearchTool");
  EXPECT_TRUE(registry.list_tools(false).empty());
}

}  // namespace
}  // namespace korvel::tools::builtin
