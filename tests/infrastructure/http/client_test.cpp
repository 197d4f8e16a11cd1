#include "korvel/infrastructure/http/client.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "korvel/async/async.hpp"
#include "korvel/infrastructure/http/sse.hpp"
#include "korvel/infrastructure/http/url.hpp"
#include "peers/http_peer.hpp"
#include "peers/loopback_listener.hpp"
#include "peers/raw_http_peer.hpp"
#include "support/cancel_after.hpp"
#include "support/ended_loop.hpp"
#include "support/ends_in_child.hpp"

namespace korvel::infrastructure::http {
namespace {

using test::HttpPeer;
using test::RawHttpPeer;

// The number of threads of this process.
int thread_count() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

// The message of what `task` raised, checked to be an `Error`; "" when it raised nothing.
template <class Error, class T>
std::string raised(async::Task<T> task) {
  try {
    async::run(std::move(task));
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

async::Task<HttpResponse> fetch(HttpRequest request) {
  co_return co_await HttpClient().request(std::move(request));
}

// The whole body of a stream, read chunk by chunk.
async::Task<std::string> read_stream(HttpRequest request) {
  HttpStream stream = co_await HttpClient().stream(std::move(request));
  std::string body;
  while (auto chunk = co_await stream.body.next()) {
    EXPECT_FALSE(chunk->empty());
    body += *chunk;
  }
  co_return body;
}

TEST(HttpClient, SendsTheRequestAndReturnsTheWholeResponse) {
  HttpPeer peer;
  peer.handle("/echo", [](const httplib::Request& request, httplib::Response& response) {
    response.status = 201;
    response.set_header("X-Seen-Method", request.method);
    response.set_content("got " + request.body, "text/plain");
  });
  auto response = async::run(fetch({.method = "POST",
                                    .url = peer.url("/echo"),
                                    .headers = {{"X-Api-Key", "k1"}, {"Accept", "text/plain"}},
                                    .body = "{\"q\":1}"}));
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.body, "got {\"q\":1}");
  EXPECT_EQ(response.headers.get("x-seen-method"), "POST");
  EXPECT_EQ(response.headers.get("CONTENT-TYPE"), "text/plain");
  EXPECT_EQ(response.url, peer.url("/echo"));
  const auto seen = peer.requests().at(0);
  EXPECT_EQ(seen.header("X-Api-Key"), "k1");
  EXPECT_EQ(seen.header("Content-Type"), "");  // no form type slipped in
  EXPECT_EQ(seen.header("Expect"), "");

  // Methods other than GET and POST carry their body too.
  for (const std::string method : {"PUT", "PATCH", "DELETE"}) {
    SCOPED_TRACE(method);
    response = async::run(fetch({.method = method, .url = peer.url("/echo"), .body = "b"}));
    EXPECT_EQ(response.headers.get("X-Seen-Method"), method);
    EXPECT_EQ(response.body, "got b");
  }
}

async::Task<std::vector<int>> fetch_all(std::string url, int count, int* threads_meanwhile) {
  const int threads_before = thread_count();
  std::vector<async::TaskHandle<HttpResponse>> handles;
  for (int i = 0; i < count; ++i) handles.push_back(async::spawn(fetch({.url = url})));
  std::vector<int> statuses;
  for (auto& handle : handles) statuses.push_back((co_await handle).status);
  *threads_meanwhile = thread_count() - threads_before;
  co_return statuses;
}

TEST(HttpClient, RunsConcurrentRequestsOnOneLoopWithoutAThreadPerTransfer) {
  constexpr int kRequests = 12;
  HttpPeer peer(kRequests + 2);
  // No request is answered before all of them have arrived: they must be in flight together.
  std::atomic<int> arrived = 0;
  std::atomic<int> most_threads = 0;
  peer.handle("/barrier", [&](const httplib::Request&, httplib::Response& response) {
    if (++arrived == kRequests) most_threads = thread_count();
    while (arrived < kRequests && peer.hold(5)) {
    }
    response.set_content("ok", "text/plain");
  });
  peer.respond("/warm-up", 200, "");
  async::run(fetch({.url = peer.url("/warm-up")}));  // the peer's threads have all started
  const int threads_before = thread_count();
  int threads_after = 0;
  auto statuses = async::run(fetch_all(peer.url("/barrier"), kRequests, &threads_after));
  EXPECT_EQ(statuses, std::vector<int>(kRequests, 200));
  EXPECT_EQ(most_threads.load(), threads_before);
  EXPECT_EQ(threads_after, 0);
}

async::Task<std::vector<int>> fetch_in_turn(std::string url) {
  std::vector<int> statuses;
  for (int i = 0; i < 3; ++i) statuses.push_back((co_await fetch({.url = url})).status);
  co_return statuses;
}

TEST(HttpClient, ReusesTheConnectionForTheSameHost) {
  HttpPeer peer;
  peer.respond("/a", 200, "a");
  EXPECT_EQ(async::run(fetch_in_turn(peer.url("/a"))), (std::vector<int>{200, 200, 200}));
  const auto seen = peer.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].remote_port, seen[1].remote_port);
  EXPECT_EQ(seen[1].remote_port, seen[2].remote_port);
}

async::Task<std::vector<std::string>> read_events(std::string url) {
  HttpStream stream = co_await HttpClient().stream({.url = url, .read_timeout_ms = 2'000});
  EXPECT_EQ(stream.status, 200);
  EXPECT_EQ(stream.headers.get("content-type"), "text/event-stream");
  auto lines = read_sse_data_lines(std::move(stream.body));
  std::vector<std::string> data;
  while (auto line = co_await lines.next()) data.push_back(*line);
  co_return data;
}

TEST(HttpClient, StreamsTheBodyAsItArrives) {
  HttpPeer peer;
  peer.stream("/events", {"data: {\"a\":1}\n\nda", "ta: {\"b\":2}\n", "\ndata: [DONE]\n\n"},
              {.pace_ms = 20});
  EXPECT_EQ(async::run(read_events(peer.url("/events"))),
            (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}", "[DONE]"}));

  // A body much larger than what is buffered unread arrives whole through pauses.
  std::string large;
  for (int i = 0; i < 20'000; ++i) large += "line " + std::to_string(i) + "\n";
  peer.respond("/large", 200, large);
  EXPECT_EQ(async::run(read_stream({.url = peer.url("/large")})), large);
}

async::Task<void> read_first_chunk_then_wait(std::string url, bool* got_chunk) {
  HttpStream stream = co_await HttpClient().stream({.url = url});
  *got_chunk = (co_await stream.body.next()).has_value();
  co_await async::sleep(60'000);
}

async::Task<void> wait_for_clients_to_leave(const HttpPeer& peer, int count) {
  while (peer.clients_left() < count) co_await async::sleep(5);
}

async::Task<void> drop_stream_after_first_chunk(std::string url) {
  HttpStream stream = co_await HttpClient().stream({.url = url});
  EXPECT_TRUE((co_await stream.body.next()).has_value());
}

TEST(HttpClient, CancellingOrDroppingStopsTheTransferAtOnce) {
  HttpPeer peer;
  peer.stream("/endless", {std::string(4096, 'x')}, {.then = HttpPeer::Then::repeat});
  peer.stream("/stall", {"data: a\n\n"}, {.then = HttpPeer::Then::stall});

  // Mid-body of a whole response, and mid-stream.
  EXPECT_TRUE(async::run(test_support::cancelled_when(
      fetch({.url = peer.url("/endless")}), [&] { return peer.requests().size() == 1; }, 5)));
  bool got_chunk = false;
  EXPECT_TRUE(async::run(test_support::cancelled_when(
      read_first_chunk_then_wait(peer.url("/stall"), &got_chunk), [&] { return got_chunk; }, 5)));
  // A stream dropped after its first chunk.
  async::run(drop_stream_after_first_chunk(peer.url("/endless")));
  // Both endless transfers were closed on the peer's side.
  async::run(async::wait_for(wait_for_clients_to_leave(peer, 2), 5'000));
}

// Kept past its loop (half read, or read to its end) and dropped after it.
async::Task<void> open_and_keep(std::string url, bool read_to_end,
                                std::optional<HttpStream>* kept) {
  kept->emplace(co_await HttpClient().stream({.url = url}));
  EXPECT_TRUE((co_await (*kept)->body.next()).has_value());
  if (read_to_end) {
    while (co_await (*kept)->body.next()) {
    }
  }
}

TEST(HttpClient, StreamDroppedAfterItsLoopTouchesNothingOfIt) {
  HttpPeer peer;
  peer.stream("/stall", {"data: a\n\n"}, {.then = HttpPeer::Then::stall});
  peer.stream("/events", {"data: a\n\n", "data: b\n\n"}, {});
  for (bool read_to_end : {false, true}) {
    SCOPED_TRACE(read_to_end ? "read to its end" : "half read");
    std::optional<HttpStream> kept;
    test_support::EndedLoop loop;
    loop.run(open_and_keep(peer.url(read_to_end ? "/events" : "/stall"), read_to_end, &kept));
    kept.reset();
    EXPECT_EQ(loop.bytes_changed(), 0U);
  }
}

// Kept half read across shutdown() of a loop that then runs again, past the stream's read
// time-out: the stream fails clearly, and the loop's new requests go through.
async::Task<void> open_half_read(std::string url, std::optional<HttpStream>* kept) {
  kept->emplace(co_await HttpClient().stream({.url = url, .read_timeout_ms = 300}));
  EXPECT_TRUE((co_await (*kept)->body.next()).has_value());
}

async::Task<void> read_in_the_next_run(std::string url, std::optional<HttpStream>* kept) {
  co_await async::sleep(900);
  EXPECT_THROW(co_await (*kept)->body.next(), HttpConnectionError);
  EXPECT_EQ((co_await HttpClient().request({.url = url})).body, "hello");
}

TEST(HttpClient, StreamKeptAcrossAShutdownFailsClearlyWhenTheLoopRunsAgain) {
  HttpPeer peer;
  peer.stream("/stall", {"data: a\n\n"}, {.then = HttpPeer::Then::stall});
  peer.respond("/hello", 200, "hello");
  std::optional<HttpStream> kept;
  async::DefaultEventLoop loop({.virtual_time = true});
  loop.run_until_complete(open_half_read(peer.url("/stall"), &kept));
  loop.shutdown();
  loop.run_until_complete(read_in_the_next_run(peer.url("/hello"), &kept));
  kept.reset();
}

async::Task<std::string> first_chunk(HttpRequest request) {
  HttpStream stream = co_await HttpClient().stream(std::move(request));
  auto chunk = co_await stream.body.next();
  EXPECT_TRUE(chunk.has_value());
  co_await stream.body.next();
  co_return *chunk;
}

async::Task<std::string> whole_body(HttpRequest request) {
  co_return (co_await HttpClient().request(std::move(request))).body;
}

TEST(HttpClient, TimeLimitsStopStalledExchanges) {
  HttpPeer peer;
  peer.stream("/stall", {"data: a\n\n"}, {.then = HttpPeer::Then::stall});
  peer.slow_head("/slow", 10'000, "late");
  peer.stream("/paced", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}, {.pace_ms = 60});

  struct Case {
    std::string name;
    async::Task<std::string> (*run)(HttpRequest);
    HttpRequest request;
    TimeoutKind kind;
  };
  std::vector<Case> cases = {
      {"a stalled stream",
       &first_chunk,
       {.url = peer.url("/stall"), .read_timeout_ms = 150},
       TimeoutKind::read},
      {"a slow head",
       &whole_body,
       {.url = peer.url("/slow"), .read_timeout_ms = 150},
       TimeoutKind::read},
      {"a paced stream past its total",
       &read_stream,
       {.url = peer.url("/paced"), .timeout_ms = 150},
       TimeoutKind::total},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      async::run(c.run(c.request));
      ADD_FAILURE() << "no time-out";
    } catch (const HttpTimeoutError& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
    }
  }
  // A slow but steady stream is never cut by the idle limit.
  EXPECT_EQ(async::run(read_stream({.url = peer.url("/paced"), .read_timeout_ms = 250})),
            "abcdefghij");
}

// A port on 127.0.0.1 that accepts no more connections: its backlog is full.
class FullBacklog {
 public:
  FullBacklog() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 0);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    for (int i = 0; i < 2; ++i) {
      int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
      fillers_.push_back(filler);
    }
  }
  ~FullBacklog() {
    for (int fd : fillers_) close(fd);
    close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int listener_;
  int port_ = 0;
  std::vector<int> fillers_;
};

TEST(HttpClient, ConnectTimeLimitAndConnectionFailure) {
  FullBacklog full;
  try {
    async::run(fetch({.url = full.url(), .connect_timeout_ms = 150}));
    ADD_FAILURE() << "no time-out";
  } catch (const HttpTimeoutError& e) {
    EXPECT_EQ(e.kind(), TimeoutKind::connect) << e.what();
  }
  // Nothing listens on a port the peer has just released.
  int closed_port = 0;
  {
    HttpPeer gone;
    closed_port = gone.port();
  }
  const std::string message = raised<HttpConnectionError>(fetch({
      .url = "http://user:s3cret@127.0.0.1:" + std::to_string(closed_port) + "/x?key=k3y",
      .headers = {{"Authorization", "Bearer t0ken"}},
  }));
  EXPECT_NE(message.find("GET http://127.0.0.1:" + std::to_string(closed_port) + "/x"),
            std::string::npos)
      << message;
  for (const std::string secret : {"s3cret", "user", "k3y", "t0ken"}) {
    EXPECT_EQ(message.find(secret), std::string::npos) << message;
  }
}

TEST(HttpClient, RedirectsAreReturnedUnlessFollowingIsAsked) {
  HttpPeer peer;
  peer.respond("/target", 200, "landed");
  peer.redirect("/a/hop", 302, "../target");
  peer.redirect("/loop", 301, "/loop");

  auto response = async::run(fetch({.url = peer.url("/a/hop")}));
  EXPECT_EQ(response.status, 302);
  EXPECT_EQ(resolve_url(response.url, *response.headers.get("Location")), peer.url("/target"));

  response = async::run(fetch({.url = peer.url("/a/hop"), .follow_redirects = true}));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "landed");
  EXPECT_EQ(response.url, peer.url("/target"));

  EXPECT_NE(raised<HttpProtocolError>(
                fetch({.url = peer.url("/loop"), .follow_redirects = true, .max_redirects = 3}))
                .find("redirect"),
            std::string::npos);
}

TEST(HttpClient, SpeaksOnlyHttpAndHttps) {
  HttpPeer peer;
  peer.redirect("/to-file", 302, "file:///etc/passwd");
  for (const std::string url : {"file:///etc/passwd", "gopher://127.0.0.1/", "dict://127.0.0.1/x",
                                "ftp://127.0.0.1/", "127.0.0.1/no-scheme"}) {
    SCOPED_TRACE(url);
    EXPECT_NE(raised<HttpRefusedError>(fetch({.url = url})), "");
  }
  EXPECT_NE(
      raised<HttpRefusedError>(fetch({.url = peer.url("/to-file"), .follow_redirects = true})), "");
  // Not following, the redirect itself is simply the answer.
  EXPECT_EQ(async::run(fetch({.url = peer.url("/to-file")})).status, 302);
}

TEST(HttpClient, RefusesCallerTextThatWouldChangeTheRequestsShape) {
  struct Case {
    std::string name;
    HttpRequest request;
  };
  const std::vector<Case> cases = {
      {"a line break in a header value", {.headers = {{"X-A", "v\r\nX-Injected: 1"}}}},
      {"a header name with a space", {.headers = {{"X A", "v"}}}},
      {"a method with a space", {.method = "GET /other"}},
      {"a cookie value with ';'", {.cookies = {{"a", "1; b=2"}}}},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    c.request.url = "http://127.0.0.1:9/";
    const std::string message = raised<ValueError>(fetch(c.request));
    EXPECT_NE(message, "");
    EXPECT_EQ(message.find("X-Injected"), std::string::npos) << message;
  }
}

async::Task<std::string> endless_stream(std::string url, std::size_t cap) {
  return read_stream({.url = std::move(url), .max_response_bytes = cap});
}

TEST(HttpClient, CapsTheResponseWhileReceiving) {
  HttpPeer peer;
  peer.respond("/declared", 200, std::string(200'000, 'x'));
  peer.stream("/endless", {std::string(4096, 'x')},
              {.content_type = "application/octet-stream", .then = HttpPeer::Then::repeat});
  EXPECT_NE(raised<HttpProtocolError>(
                fetch({.url = peer.url("/declared"), .max_response_bytes = 100'000}))
                .find("larger than 100000 bytes"),
            std::string::npos);
  EXPECT_NE(
      raised<HttpProtocolError>(fetch({.url = peer.url("/endless"), .max_response_bytes = 100'000}))
          .find("larger than 100000 bytes"),
      std::string::npos);
  EXPECT_NE(raised<HttpProtocolError>(endless_stream(peer.url("/endless"), 100'000)), "");
  EXPECT_EQ(async::run(fetch({.url = peer.url("/declared")})).body.size(), 200'000u);
}

// Allows every port but one.
class RefusePort : public AddressPolicy {
 public:
  explicit RefusePort(int port) : port_(port) {}
  mutable std::vector<ConnectAddress> asked;

 protected:
  bool check(const ConnectAddress& to) const override {
    asked.push_back(to);
    return to.port != port_;
  }

 private:
  int port_;
};

// A request that leaves its connection open, then one on the same host under `policy`.
async::Task<void> reuse_under(std::string url, std::shared_ptr<RefusePort> policy) {
  EXPECT_EQ((co_await HttpClient().request({.url = url})).status, 200);
  co_await HttpClient().request({.url = url, .address_policy = std::move(policy)});
}

TEST(HttpClient, AddressPolicyIsAskedAboutEveryHopAndReusedConnection) {
  HttpPeer first;
  HttpPeer second;
  second.respond("/end", 200, "end");
  first.redirect("/hop", 302, second.url("/end"));
  auto refuse_first = std::make_shared<RefusePort>(first.port());
  auto refuse_second = std::make_shared<RefusePort>(second.port());

  struct Case {
    std::string name;
    std::string url;
    std::shared_ptr<RefusePort> policy;
  };
  const std::vector<Case> cases = {
      {"the first hop", first.url("/hop"), refuse_first},
      {"a redirected hop", first.url("/hop"), refuse_second},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = raised<HttpRefusedError>(
        fetch({.url = c.url, .follow_redirects = true, .address_policy = c.policy}));
    EXPECT_NE(message.find("address policy refused"), std::string::npos) << message;
  }
  EXPECT_EQ(refuse_second->asked.front(),
            (ConnectAddress{.ip = "127.0.0.1", .port = static_cast<std::uint16_t>(first.port())}));
  // A connection an earlier request left open is no way around the policy.
  EXPECT_NE(raised<HttpRefusedError>(reuse_under(second.url("/end"), refuse_second)), "");
}

// Raises on its `raise_at`-th question (1: the first), allows the others.
class RaiseOnQuestion : public AddressPolicy {
 public:
  explicit RaiseOnQuestion(int raise_at) : raise_at_(raise_at) {}

 protected:
  bool check(const ConnectAddress&) const override {
    if (++asked_ == raise_at_) throw std::runtime_error("the policy store is down");
    return true;
  }

 private:
  int raise_at_;
  mutable int asked_ = 0;
};

// What the request under `policy` raised, then the status of one without a policy on the same
// loop; `warm` first leaves a connection open for the request to reuse.
async::Task<std::pair<std::string, int>> raise_then_request(std::string url, bool warm,
                                                            std::shared_ptr<AddressPolicy> policy) {
  if (warm) EXPECT_EQ((co_await HttpClient().request({.url = url})).status, 200);
  std::string raised;
  try {
    co_await async::wait_for(HttpClient().request({.url = url, .address_policy = policy}), 30'000);
    ADD_FAILURE() << "the raising policy let the request through";
  } catch (const HttpRefusedError& e) {
    raised = e.what();
    EXPECT_FALSE(e.may_have_been_delivered());
    try {
      std::rethrow_exception(e.cause());
    } catch (const std::runtime_error& cause) {
      raised += std::string(" / cause: ") + cause.what();
    }
  }
  co_return std::pair{raised, (co_await HttpClient().request({.url = url})).status};
}

// A host's policy that raises fails its own request, the raised error its cause, and leaves the
// loop's HTTP working; whichever of curl's questions it raised on.
TEST(HttpClient, AddressPolicyThatRaisesFailsItsOwnRequestOnly) {
  HttpPeer peer;
  peer.respond("/", 200, "ok");
  struct Case {
    std::string name;
    bool warm;
    int raise_at;
  };
  const std::vector<Case> cases = {
      {"opening a connection", false, 1},
      {"before the request goes out on a new connection", false, 2},
      {"before the request goes out on a reused connection", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [raised, next_status] = async::run(
        raise_then_request(peer.url("/"), c.warm, std::make_shared<RaiseOnQuestion>(c.raise_at)));
    EXPECT_NE(raised.find("address policy failed"), std::string::npos) << raised;
    EXPECT_NE(raised.find("cause: the policy store is down"), std::string::npos) << raised;
    EXPECT_EQ(next_status, 200);
  }
}

TEST(HttpClient, CookiesGoOnlyToTheRequestsOwnHost) {
  HttpPeer first;
  HttpPeer second;
  second.respond("/end", 200, "end");
  first.redirect("/hop", 302, second.url("/end"));
  auto response = async::run(fetch({.url = first.url("/hop"),
                                    .follow_redirects = true,
                                    .cookies = {{"session", "abc"}, {"theme", "dark"}}}));
  EXPECT_EQ(response.body, "end");
  EXPECT_EQ(first.requests().at(0).header("Cookie"), "session=abc; theme=dark");
  EXPECT_EQ(second.requests().at(0).header("Cookie"), "");
}

// Sets an environment variable for the scope's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
};

TEST(HttpClient, GoesThroughTheProxyItIsGiven) {
  HttpPeer target;
  HttpPeer proxy;
  target.respond("/x", 200, "direct");
  // A forward proxy is sent the absolute URL as the request target.
  proxy.respond(target.url("/x"), 200, "proxied");
  ScopedEnv environment("http_proxy", proxy.url());
  ScopedEnv no_proxy_cleared("no_proxy", "");

  struct Case {
    std::string name;
    std::optional<std::string> proxy;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"a proxy URL", proxy.url(), "proxied"},
      {"none: the environment's proxy", std::nullopt, "proxied"},
      {"\"\": direct, whatever the environment says", "", "direct"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(async::run(fetch({.url = target.url("/x"), .proxy = c.proxy})).body, c.body);
  }
}

TEST(HttpClient, ErrorsHideTheSecretsOfTheProxyWithThoseOfTheRequest) {
  // The request's password ("1") also occurs in the proxy's password and address, which curl
  // quotes: hidden one URL after the other, most of the proxy's password stayed in view.
  const std::string message = raised<HttpError>(
      fetch({.url = "http://bot:1@127.0.0.1:1/x", .proxy = "bogus://p:hunter12@127.0.0.1:1"}));
  ASSERT_NE(message, "");
  for (const std::string secret : {"hunter", "12@", "bot"}) {
    EXPECT_EQ(message.find(secret), std::string::npos) << message;
  }
}

async::Task<int> fetch_within(std::string url, double ms) {
  auto response = co_await async::wait_for(fetch({.url = std::move(url)}), ms);
  co_return response.status;
}

async::Task<double> fetch_sleep_fetch(std::string url) {
  co_await fetch({.url = url});
  co_await async::sleep(60'000);
  co_await fetch({.url = url});
  co_return async::current_loop().time();
}

TEST(HttpClient, WorksOnAVirtualTimeLoop) {
  HttpPeer peer;
  peer.slow_head("/slow", 50, "late");
  // The watches of a pending transfer hold virtual time: the time-out does not fire early.
  EXPECT_EQ(async::run(fetch_within(peer.url("/slow"), 10), {.virtual_time = true}), 200);
  // An idle kept-alive connection holds nothing: a long sleep between requests takes no time.
  peer.respond("/ok", 200, "ok");
  EXPECT_GE(async::run(fetch_sleep_fetch(peer.url("/ok")), {.virtual_time = true}), 60'000);
}

TEST(HttpStatusError, CarriesTheStatusAndAShortBodyExcerpt) {
  HttpResponse ok{.status = 302, .url = "http://h/"};
  EXPECT_NO_THROW(raise_for_status(ok));
  HttpResponse failed{.status = 503,
                      .body = std::string(2000, 'e') + "tail",
                      .url = "https://user:pw@api.example/v1?key=k"};
  try {
    raise_for_status(failed);
    ADD_FAILURE() << "no error";
  } catch (const HttpStatusError& e) {
    EXPECT_EQ(e.status(), 503);
    EXPECT_EQ(e.class_name(), "HttpStatusError");
    EXPECT_EQ(std::string(e.what()), "HTTP status 503 from https://api.example/v1");
    EXPECT_EQ(e.body_excerpt().size(), HttpStatusError::kMaxExcerptBytes + 3);
  }
  // An '@' in the query of a URL without a path names no host.
  EXPECT_EQ(std::string(HttpStatusError(404, "https://example.com:8443?to=a@b", "").what()),
            "HTTP status 404 from https://example.com:8443");
}

// A status error a host builds itself says what its builder tells it of the request; told nothing,
// it reads as it always did: delivered, and retryable for its retry loop to read the status.
TEST(HttpStatusError, BuiltByAHostItSaysWhatItIsToldOfTheRequest) {
  const HttpStatusError told_nothing(503, "https://api.example/v1", "busy");
  EXPECT_TRUE(told_nothing.may_have_been_delivered());
  EXPECT_TRUE(told_nothing.retryable());
  const HttpStatusError not_safe_twice(503, "https://api.example/v1", "busy", false);
  EXPECT_TRUE(not_safe_twice.may_have_been_delivered());
  EXPECT_FALSE(not_safe_twice.retryable());
}

// Standard output sent to a file of its own from here on, in a child that tests run in: an easy
// handle reset while curl still moves its transfer writes what arrives there (curl's default).
class StdoutToFile {
 public:
  StdoutToFile() {
    std::fflush(stdout);  // what the test runner wrote before goes where it was going
    char name[] = "/tmp/korvel_http_stdout_XXXXXX";
    file_ = ::mkstemp(name);
    if (file_ < 0) return;
    ::unlink(name);
    if (::dup2(file_, STDOUT_FILENO) < 0) {
      ::close(file_);
      file_ = -1;
    }
  }
  StdoutToFile(const StdoutToFile&) = delete;
  StdoutToFile& operator=(const StdoutToFile&) = delete;

  bool redirected() const { return file_ >= 0; }
  // The first bytes written so far.
  std::string written() const {
    std::fflush(stdout);
    const off_t size = ::lseek(file_, 0, SEEK_END);
    std::string bytes(static_cast<std::size_t>(std::clamp<off_t>(size, 0, 200)), '\0');
    (void)::pread(file_, bytes.data(), bytes.size(), 0);
    return bytes;
  }

 private:
  int file_ = -1;
};

// Cancels a task from inside its check, then allows the connection.
class CancellingPolicy : public AddressPolicy {
 public:
  explicit CancellingPolicy(std::optional<async::TaskHandle<int>>* target) : target_(target) {}

 protected:
  bool check(const ConnectAddress&) const override {
    if (*target_) (*target_)->cancel();
    return true;
  }

 private:
  std::optional<async::TaskHandle<int>>* target_;
};

async::Task<int> status_of(HttpRequest request) {
  co_return (co_await HttpClient().request(std::move(request))).status;
}

// How a task ended: its status, "cancelled", or its error.
async::Task<std::string> ending_of(async::TaskHandle<int>& task) {
  try {
    co_return std::to_string(co_await task);
  } catch (const async::CancelledError&) {
    co_return "cancelled";
  } catch (const std::exception& e) {
    co_return e.what();
  }
}

// A host's policy, called inside curl's callbacks, cancels the task awaiting its own request (on
// a new connection or a reused one) or another task awaiting a slow answer: the cancelled request
// ends as cancelled, the policy's own goes on, and the loop's later requests are answered. No
// handle is reused while curl holds it (its answer would go to standard output).
TEST(HttpClient, AddressPolicyThatCancelsATaskInsideCurlEndsThatRequestOnly) {
  enum class Target { own_new_connection, own_reused_connection, another_request };
  for (const Target target :
       {Target::own_new_connection, Target::own_reused_connection, Target::another_request}) {
    SCOPED_TRACE(static_cast<int>(target));
    test_support::expect_ends_in_child(
        [target]() -> std::string {
          HttpPeer peer;
          peer.respond("/", 200, "ok");
          peer.slow_head("/slow", 200, "slow");
          const StdoutToFile out;
          if (!out.redirected()) return "no file for standard output";
          std::optional<async::TaskHandle<int>> cancelled;
          const auto policy = std::make_shared<CancellingPolicy>(&cancelled);
          const std::string ended = async::run([&]() -> async::Task<std::string> {
            std::string log;
            if (target == Target::own_reused_connection) {
              co_await status_of({.url = peer.url("/")});
            }
            if (target == Target::another_request) {
              cancelled = async::spawn(status_of({.url = peer.url("/slow")}));
              co_await async::sleep(50);  // on its way: the answer is not yet due
              log += "policy's own " +
                     std::to_string(
                         co_await status_of({.url = peer.url("/"), .address_policy = policy})) +
                     "; ";
            } else {
              cancelled = async::spawn(status_of({.url = peer.url("/"), .address_policy = policy}));
            }
            log += "cancelled one " + co_await ending_of(*cancelled);
            cancelled.reset();
            for (const char* path : {"/slow", "/", "/slow", "/"}) {
              log += "; next " + std::to_string(co_await status_of({.url = peer.url(path)}));
            }
            co_return log;
          }());
          const std::string expected =
              std::string(target == Target::another_request ? "policy's own 200; " : "") +
              "cancelled one cancelled; next 200; next 200; next 200; next 200";
          if (ended != expected) return "the requests ended as: " + ended;
          const std::string written = out.written();
          return written.empty() ? "" : "bytes went to standard output: " + written;
        },
        std::chrono::seconds(60));
  }
}

// A policy that cancels the task awaiting its own POST, on a new connection or before the request
// goes out on a reused one: the POST is not sent.
TEST(HttpClient, AddressPolicyThatCancelsItsOwnPostSendsNothing) {
  for (const bool reused : {false, true}) {
    SCOPED_TRACE(reused);
    std::atomic<int> posts = 0;
    std::string ended;
    {
      RawHttpPeer peer([&posts](const RawHttpPeer::Request& request) {
        if (request.method == "POST") ++posts;
        return RawHttpPeer::ok("{}");
      });
      std::optional<async::TaskHandle<int>> cancelled;
      const auto policy = std::make_shared<CancellingPolicy>(&cancelled);
      ended = async::run([&]() -> async::Task<std::string> {
        if (reused) co_await status_of({.url = peer.url("/")});
        cancelled = async::spawn(status_of(
            {.method = "POST", .url = peer.url("/"), .body = "{}", .address_policy = policy}));
        std::string ending = co_await ending_of(*cancelled);
        cancelled.reset();
        co_return ending;
      }());
    }  // the peer reads what every connection carried before it goes
    EXPECT_EQ(ended, "cancelled");
    EXPECT_EQ(posts, 0);
  }
}

// Drops the stream the host holds from inside its check.
class StreamDroppingPolicy : public AddressPolicy {
 public:
  explicit StreamDroppingPolicy(std::optional<HttpStream>* held) : held_(held) {}

 protected:
  bool check(const ConnectAddress&) const override {
    held_->reset();
    return true;
  }

 private:
  std::optional<HttpStream>* held_;
};

async::Task<bool> next_chunk_of(HttpStream& stream) {
  co_return (co_await stream.body.next()).has_value();
}

// A host's policy drops a stream it holds while curl is inside its call for another request, a
// call that then moves the stream on (read just before, so curl is to go on with it): the
// stream's handle stays curl's, with nothing of the dropped stream, until that call returned. A
// handle made ready for reuse inside curl's call would hand what curl then receives to standard
// output, or crash.
TEST(HttpClient, AddressPolicyThatDropsAStreamInsideCurlLeavesItsHandleToCurl) {
  test_support::expect_ends_in_child(
      []() -> std::string {
        HttpPeer peer;
        peer.respond("/", 200, "ok");
        peer.stream("/stream", {std::string(16 * 1024, 'x')}, {.then = HttpPeer::Then::repeat});
        const StdoutToFile out;
        if (!out.redirected()) return "no file for standard output";
        std::optional<HttpStream> held;
        const auto policy = std::make_shared<StreamDroppingPolicy>(&held);
        const std::string ended = async::run([&]() -> async::Task<std::string> {
          held = co_await HttpClient().stream({.url = peer.url("/stream")});
          (void)co_await held->body.next();
          co_await async::sleep(500);  // more has come than the stream holds unread: curl waits
          // In this order in one turn: the policy's request starts, the stream is read.
          auto [status, read] = co_await async::gather(
              status_of({.url = peer.url("/"), .address_policy = policy}), next_chunk_of(*held));
          std::string log = "policy's own " + std::to_string(status);
          if (held) log += "; the stream was not dropped";
          for (int i = 0; i < 3; ++i) {
            log += "; next " + std::to_string(co_await status_of({.url = peer.url("/")}));
          }
          co_return log;
        }());
        if (ended != "policy's own 200; next 200; next 200; next 200") {
          return "the requests ended as: " + ended;
        }
        const std::string written = out.written();
        return written.empty() ? "" : "bytes went to standard output: " + written;
      },
      std::chrono::seconds(60));
}

// Serves one POST: its stream's head and first piece at once, then, when told, more than a stream
// holds unread followed by one byte (curl pauses on it, all sent), and only when told after that
// reads what the request uploads. The upload stalls until then.
class UploadStallingPeer {
 public:
  UploadStallingPeer() {
    const test::LoopbackListener listener = test::listen_on_loopback("UploadStallingPeer");
    listener_ = listener.fd;
    port_ = listener.port;
    server_ = std::thread([this] { serve(); });
  }
  ~UploadStallingPeer() {
    step_ = 3;
    ::shutdown(listener_, SHUT_RDWR);
    if (connection_ >= 0) ::shutdown(connection_, SHUT_RDWR);
    server_.join();
    ::close(listener_);
    if (connection_ >= 0) ::close(connection_);
  }
  UploadStallingPeer(const UploadStallingPeer&) = delete;
  UploadStallingPeer& operator=(const UploadStallingPeer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/upload"; }
  // Step 1: the rest of the answer goes out; step 2: the upload is read from here on.
  void go_to(int step) { step_ = step; }
  std::size_t read_bytes() const { return read_; }

 private:
  void serve() {
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection_ < 0) return;
    std::string head;
    char buffer[1 << 16];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = ::read(connection_, buffer, sizeof buffer);
      if (got <= 0) return;
      head.append(buffer, static_cast<std::size_t>(got));
    }
    send_all("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nfirst\r\n");
    while (step_ < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    send_all("10000\r\n" + std::string(64 * 1024, 'x') + "\r\n1\r\ny\r\n");
    while (step_ < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    while (step_ < 3) {
      const ssize_t got = ::read(connection_, buffer, sizeof buffer);
      if (got <= 0) return;
      read_ += static_cast<std::size_t>(got);
    }
  }
  void send_all(const std::string& bytes) {
    (void)::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> connection_ = -1;
  std::atomic<int> step_ = 0;
  std::atomic<std::size_t> read_ = 0;
  std::thread server_;
};

// A host's policy drops a POST stream whose head has come while its body is still going out, in
// the call into curl that then moves that upload on (the stream read just before, so curl is to
// go on with it): the body curl sends from outlives the stream until curl let go of it. Sent
// from the dropped stream's own memory, it would be read after it was freed.
TEST(HttpClient, AddressPolicyThatDropsAStreamStillUploadingLeavesCurlItsBody) {
  test_support::expect_ends_in_child(
      []() -> std::string {
        HttpPeer peer;
        peer.respond("/", 200, "ok");
        UploadStallingPeer uploads;
        std::optional<HttpStream> held;
        const auto policy = std::make_shared<StreamDroppingPolicy>(&held);
        return async::run([&]() -> async::Task<std::string> {
          held = co_await HttpClient().stream(
              {.method = "POST", .url = uploads.url(), .body = std::string(64 << 20, 'b')});
          (void)co_await held->body.next();
          uploads.go_to(1);
          co_await async::sleep(200);  // all of the answer came: curl holds its last byte
          uploads.go_to(2);
          while (uploads.read_bytes() < (1 << 20)) co_await async::sleep(1);
          // In this order in one turn: the policy's request starts, the stream is read.
          auto [status, read] = co_await async::gather(
              status_of({.url = peer.url("/"), .address_policy = policy}), next_chunk_of(*held));
          std::string log = "policy's own " + std::to_string(status);
          if (held) log += "; the stream was not dropped";
          log += "; next " + std::to_string(co_await status_of({.url = peer.url("/")}));
          co_return log == "policy's own 200; next 200" ? "" : "the requests ended as: " + log;
        }());
      },
      std::chrono::seconds(60));
}

}  // namespace
}  // namespace korvel::infrastructure::http
